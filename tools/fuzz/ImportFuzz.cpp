// libFuzzer target: the import readers on arbitrary bytes. The bytes are read
// as every kind of source (text, HTML, known.met, binary collection), and
// every entry a reader hands on must be one the catalogue may keep: a checked
// link of valid UTF-8 without control characters, whose name reads back from
// the link, within the limits.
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

// Text without C0, DEL or C1 control characters.
void CheckText(std::string_view text) {
  if (!kelvane::IsWellFormedUtf8(text))
    Broken();
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = kelvane::NextUtf8CodePoint(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      Broken();
  }
}

void CheckEntry(const NewEntry& entry) {
  if (entry.Name.empty() || entry.Name.size() > kMaxNameBytes)
    Broken();
  CheckText(entry.Name);
  CheckText(entry.Link);
  if (entry.Size < 1 || entry.Size > kMaxSize)
    Broken();
  const auto hash = NormalHash(entry.Hash);
  if (!hash || *hash != entry.Hash)
    Broken();
  // Text links read back to the same name, and so does a file record's
  // link, which carries its name escaped.
  if (NameOfLink(entry.Link) != entry.Name)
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
  const EntrySink onEntry = [](NewEntry&& entry) { CheckEntry(entry); };

  SniffKind("fuzz.html", bytes.substr(0, 4096));
  ReadKnownMet(bytes, onEntry, onFault);
  ReadBinaryCollection(bytes, onEntry, onFault);
  std::size_t start = 0;
  std::size_t line = 0;
  while (start <= bytes.size()) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    const std::string_view text = bytes.substr(start, end - start);
    ReadTextLine(text, false, ++line, onEntry, onFault);
    ReadTextLine(text, true, line, onEntry, onFault);
    start = end + 1;
  }
  KeywordTokens(bytes);
  return 0;
}
