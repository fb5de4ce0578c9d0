// What import reads, one reader per kind of source, each a pure function of
// the bytes (no storage, no files), so that the fuzzer can drive them:
//   - any text or HTML: every ed2k file link in it (HTML character
//     references decoded first);
//   - collection files: the text form is text; the binary form is read here;
//   - known.met, the list of shared files that ed2k clients keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/Catalogue.h"
#include "server/Ed2kLinks.h"

namespace kelvane::server {

enum class SourceKind { kText, kHtml, kKnownMet, kBinaryCollection };

// The kind of a source from its name (may be empty) and its first bytes.
SourceKind SniffKind(std::string_view fileName, std::string_view head);

using EntrySink = std::function<void(NewEntry&&)>;
// A rejected link or record: its position (line or record number, 1-based)
// and the reason.
using FaultSink = std::function<void(std::size_t position, const std::string& reason)>;

// One line of text (without its line break); HTML lines have their
// character references decoded first.
void ReadTextLine(std::string_view line, bool html, std::size_t lineNumber,
                  const EntrySink& onEntry, const FaultSink& onFault);

// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;" and numeric
// references as UTF-8; anything else stays as written.
std::string DecodeCharacterReferences(std::string_view text);

// The bytes of a binary source, read front to back once: the binary readers
// take them a few at a time, so that a source read from a file a block at a
// time is read in the same memory whatever its size.
class ByteSource {
 public:
  // The longest run of bytes taken at once (a string of a tag).
  static constexpr std::size_t kMaxTake = 0xFFFF;

  virtual ~ByteSource() = default;
  // The next `n` bytes (at most kMaxTake), valid until the next call;
  // nothing when fewer are left.
  virtual std::optional<std::string_view> Take(std::size_t n) = 0;
  // Passes over the next `n` bytes; false when fewer are left.
  virtual bool Skip(std::uint64_t n) = 0;
};

// A whole known.met, or a whole binary collection file. A truncated or
// malformed file gives the records before the fault and one fault.
void ReadKnownMet(ByteSource& bytes, const EntrySink& onEntry, const FaultSink& onFault);
void ReadBinaryCollection(ByteSource& bytes, const EntrySink& onEntry, const FaultSink& onFault);
// The same of bytes in memory.
void ReadKnownMet(std::string_view bytes, const EntrySink& onEntry, const FaultSink& onFault);
void ReadBinaryCollection(std::string_view bytes, const EntrySink& onEntry,
                          const FaultSink& onFault);

// The ed2k link of a file known by hash (16 bytes), name and size: the name
// with "%" and "|" escaped. Checked like every link.
LinkCheck LinkOfFile(std::string_view hashBytes, std::string_view name, std::uint64_t size);

}  // namespace kelvane::server
