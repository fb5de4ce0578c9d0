// libFuzzer target: the import readers on arbitrary bytes. The bytes are read
// as every kind of source (text, HTML, known.met, binary collection), and
// every entry a reader hands on must be one the catalogue may keep: a checked
// link whose name reads back from the link, within the limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/Ed2kLinks.h"
#include "server/ImportReaders.h"
#include "server/Keywords.h"
#include "support/Utf8.h"

namespace {

using namespace kelvane::server;

[[noreturn]] void Broken() {
  __builtin_trap();
}

void CheckEntry(const NewEntry& entry, bool fromText) {
  if (entry.Name.empty() || entry.Name.size() > kMaxNameBytes)
    Broken();
  for (char c : entry.Name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      Broken();
  }
  if (entry.Size < 1 || entry.Size > kMaxSize)
    Broken();
  const auto hash = NormalHash(entry.Hash);
  if (!hash || *hash != entry.Hash)
    Broken();
  // Text links read back to the same name; a file record's link carries its
  // name escaped, which reads back alike.
  if (NameOfLink(entry.Link) != entry.Name && (fromText || kelvane::IsWellFormedUtf8(entry.Name)))
    Broken();
  NameIndexText(entry.Name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const FaultSink onFault = [](std::size_t, const std::string& reason) {
    if (reason.empty())
      Broken();
  };
  const EntrySink fromText = [](NewEntry&& entry) { CheckEntry(entry, true); };
  const EntrySink fromRecord = [](NewEntry&& entry) { CheckEntry(entry, false); };

  SniffKind("fuzz.html", bytes.substr(0, 4096));
  ReadKnownMet(bytes, fromRecord, onFault);
  ReadBinaryCollection(bytes, fromRecord, onFault);
  std::size_t start = 0;
  std::size_t line = 0;
  while (start <= bytes.size()) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    const std::string_view text = bytes.substr(start, end - start);
    ReadTextLine(text, false, ++line, fromText, onFault);
    ReadTextLine(text, true, line, fromText, onFault);
    start = end + 1;
  }
  KeywordTokens(bytes);
  return 0;
}
