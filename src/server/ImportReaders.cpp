/*
 * Turns import files into catalogue entries. SniffKind tells text, HTML and the two binary formats
 * apart by file name and first bytes, and one reader per kind gives each checked entry to onEntry.
 * Each refused line or record goes to onFault with its number. Text and HTML lines go through
 * ScanLinks, HTML after its character references are decoded. The binary readers pull
 * little-endian numbers and tags through a Reader over a ByteSource. They gather each record's
 * name, size and hash, and LinkOfFile rebuilds an ed2k link from them, so every source meets the
 * same CheckLink rules.
 */
#include "server/ImportReaders.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "support/Utf8.h"

namespace kelvane::server {
namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is folded to lower case, so `part` must already be lower case.
bool ContainsFolded(std::string_view text, std::string_view part) {
  if (part.size() > text.size())
    return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < part.size() && Lower(text[i + k]) == part[k])
      ++k;
    if (k == part.size())
      return true;
  }
  return false;
}

bool EndsWithFolded(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ContainsFolded(text.substr(text.size() - suffix.size()), suffix);
}

// The bytes of a string in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

  // The returned view points into the original bytes. When fewer than n remain, nothing is
  // consumed.
  std::optional<std::string_view> Take(size_t n) override {
    if (bytes_.size() < n)
      return std::nullopt;
    const auto taken = bytes_.substr(0, n);
    bytes_.remove_prefix(n);
    return taken;
  }
  bool Skip(std::uint64_t n) override {
    if (bytes_.size() < n)
      return false;
    bytes_.remove_prefix(static_cast<size_t>(n));
    return true;
  }

 private:
  std::string_view bytes_;
};

// Little-endian numbers and byte strings of a source; every read past the
// end fails.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source) {}

  // Little-endian: the bytes 01 02 read with n = 2 give 0x0201, which is 513. A short read gives
  // nothing.
  std::optional<std::uint64_t> Uint(size_t n) {
    const auto bytes = source_.Take(n);
    if (!bytes)
      return std::nullopt;
    std::uint64_t value = 0;
    for (size_t i = 0; i < n; ++i)
      value |= std::uint64_t{static_cast<unsigned char>((*bytes)[i])} << (8 * i);
    return value;
  }
  // At most ByteSource::kMaxTake bytes, valid until the next read.
  std::optional<std::string_view> Bytes(size_t n) { return source_.Take(n); }
  // A missing length fails the skip, so a failed length read and a short skip look the same to
  // callers.
  bool Skip(std::optional<std::uint64_t> n) { return n && source_.Skip(*n); }

 private:
  ByteSource& source_;
};

// The longest character reference read, between "&" and ";" ("#x10FFFF"
// and a few leading zeros).
constexpr size_t kMaxReference = 11;

// Tag ids of the file records.
constexpr std::uint8_t kFileNameTag = 0x01;
constexpr std::uint8_t kFileSizeTag = 0x02;
constexpr std::uint8_t kFileHashTag = 0x28;
constexpr std::uint8_t kFileSizeHighTag = 0x3A;

// Tag value types.
enum : std::uint8_t {
  kHash = 0x01,
  kString = 0x02,
  kUint32 = 0x03,
  kFloat32 = 0x04,
  kBool = 0x05,
  kBoolArray = 0x06,
  kBlob = 0x07,
  kUint16 = 0x08,
  kUint8 = 0x09,
  kBsob = 0x0A,
  kUint64 = 0x0B,
  // Short string types carry their length in the type itself: type minus 0x10, from 1 to 16 bytes.
  kShortString1 = 0x11,
  kShortString16 = 0x20,
};

struct Tag {
  std::uint8_t Id = 0;  // 0 for a tag known by a longer name
  std::uint8_t Type = 0;
  std::uint64_t Number = 0;
  std::string_view Data;  // strings and hashes, valid until the next read
};

// One tag, in the long form (type, name length, name) or the short one
// (type with the high bit set, one id byte, short strings by type). Data
// that no file record needs (blobs, bit arrays) is passed over unread.
std::optional<Tag> ReadTag(Reader& in) {
  Tag tag;
  auto type = in.Uint(1);
  if (!type)
    return std::nullopt;
  tag.Type = static_cast<std::uint8_t>(*type);
  // The short form: the high bit marks it and is cleared to leave the value type.
  if (tag.Type & 0x80) {
    tag.Type &= 0x7F;
    auto id = in.Uint(1);
    if (!id)
      return std::nullopt;
    tag.Id = static_cast<std::uint8_t>(*id);
  } else {
    auto length = in.Uint(2);
    if (!length)
      return std::nullopt;
    auto name = in.Bytes(*length);
    if (!name)
      return std::nullopt;
    // Only a one-byte long name maps to a tag id. Longer names keep id 0, which Note ignores.
    if (name->size() == 1)
      tag.Id = static_cast<std::uint8_t>((*name)[0]);
  }
  // Reads an n-byte number into tag.Number and reports whether the bytes were there.
  auto number = [&](size_t n) {
    auto value = in.Uint(n);
    if (value)
      tag.Number = *value;
    return value.has_value();
  };
  // Reads `length` bytes into tag.Data. It fails when the length itself could not be read.
  auto data = [&](std::optional<std::uint64_t> length) {
    if (!length)
      return false;
    auto bytes = in.Bytes(*length);
    if (bytes)
      tag.Data = *bytes;
    return bytes.has_value();
  };
  bool ok = false;
  switch (tag.Type) {
    case kHash:
      ok = data(16);
      break;
    case kString:
      ok = data(in.Uint(2));
      break;
    case kUint32:
    case kFloat32:
      ok = number(4);
      break;
    case kBool:
    case kUint8:
      ok = number(1);
      break;
    case kBoolArray: {
      auto bits = in.Uint(2);
      // The bits are packed eight to a byte, so 10 bits take 2 bytes.
      ok = bits && in.Skip((*bits + 7) / 8);
      break;
    }
    case kBlob:
      ok = in.Skip(in.Uint(4));
      break;
    case kUint16:
      ok = number(2);
      break;
    case kBsob:
      ok = in.Skip(in.Uint(1));
      break;
    case kUint64:
      ok = number(8);
      break;
    default:
      // The value type becomes kString, so Note accepts a short string as a file name.
      if (tag.Type >= kShortString1 && tag.Type <= kShortString16) {
        ok = data(tag.Type - 0x10);
        tag.Type = kString;
      }
      break;
  }
  // An unknown value type also ends here: its size is unknown, so the tags after it cannot be
  // found.
  if (!ok)
    return std::nullopt;
  return tag;
}

// The name, size and hash of one file record's tags.
struct FileFacts {
  std::optional<std::string> Name;
  std::optional<std::uint64_t> Size;
  // Zero means no upper half was given, and Size is then taken whole.
  std::uint64_t SizeHigh = 0;
  std::optional<std::string> Hash;  // 16 bytes
};

void Note(FileFacts& facts, const Tag& tag) {
  switch (tag.Id) {
    case kFileNameTag:
      if (tag.Type == kString) {
        std::string_view name = tag.Data;
        // A view, so dropping the mark copies nothing. Only the kept name is copied.
        if (name.substr(0, 3) == "\xEF\xBB\xBF")
          name.remove_prefix(3);  // a byte order mark before UTF-8
        // Clients may write the name twice; the UTF-8 one wins.
        if (!facts.Name || (!IsWellFormedUtf8(*facts.Name) && IsWellFormedUtf8(name)))
          facts.Name = std::string(name);
      }
      break;
    case kFileSizeTag:
      // Any of the integer types is accepted as the size. The upper half below must be a 32-bit
      // number.
      if (tag.Type == kUint32 || tag.Type == kUint64 || tag.Type == kUint16 || tag.Type == kUint8)
        facts.Size = tag.Number;
      break;
    case kFileSizeHighTag:
      if (tag.Type == kUint32)
        facts.SizeHigh = tag.Number;
      break;
    case kFileHashTag:
      if (tag.Type == kHash)
        facts.Hash = std::string(tag.Data);
      break;
    default:
      break;
  }
}

// Reads `count` tags into `facts`; false when the bytes end first.
bool ReadTags(Reader& in, std::uint64_t count, FileFacts& facts) {
  // The first failed tag stops the loop, so the rest of the record is not read.
  for (std::uint64_t i = 0; i < count; ++i) {
    auto tag = ReadTag(in);
    if (!tag)
      return false;
    Note(facts, *tag);
  }
  return true;
}

void Deliver(std::string_view hash, const FileFacts& facts, size_t record, const EntrySink& onEntry,
             const FaultSink& onFault) {
  // A record missing its name or size is reported and skipped. The readers then go on with the
  // next record.
  if (!facts.Name || !facts.Size) {
    onFault(record, facts.Name ? "no file size" : "no file name");
    return;
  }
  // With an upper half, only the low 32 bits of Size count: SizeHigh 1 and Size 5 give 4294967301.
  const std::uint64_t size =
      facts.SizeHigh ? (facts.SizeHigh << 32) | (*facts.Size & 0xFFFFFFFF) : *facts.Size;
  LinkCheck check = LinkOfFile(hash, *facts.Name, size);
  if (check.Entry) {
    onEntry(std::move(*check.Entry));
  } else {
    onFault(record, FaultText(check.Fault));
  }
}

}  // namespace

SourceKind SniffKind(std::string_view fileName, std::string_view head) {
  // At least the header byte and the 4-byte record count that ReadKnownMet reads first.
  if (head.size() >= 5 && (head[0] == '\x0E' || head[0] == '\x0F'))
    return SourceKind::kKnownMet;
  // A version of 1 or 2, written as 4 little-endian bytes, so three zero bytes follow it. The 8
  // bytes cover the version and the header tag count.
  if (head.size() >= 8 && (head[0] == '\x01' || head[0] == '\x02') &&
      head.substr(1, 3) == std::string_view("\0\0\0", 3))
    return SourceKind::kBinaryCollection;
  // The file name is checked before the content, so an .html file whose start shows no tag is
  // still read as HTML.
  for (std::string_view suffix : {".htm", ".html", ".xhtml", ".shtml", ".mht", ".mhtml"}) {
    if (EndsWithFolded(fileName, suffix))
      return SourceKind::kHtml;
  }
  for (std::string_view mark : {"<!doctype html", "<html", "<body", "<a href"}) {
    if (ContainsFolded(head, mark))
      return SourceKind::kHtml;
  }
  return SourceKind::kText;
}

// Decodes numeric references and a few named ones. A reference that cannot be read keeps its "&",
// and the characters after it are copied as they are.
std::string DecodeCharacterReferences(std::string_view text) {
  if (text.find('&') == std::string_view::npos)
    return std::string(text);
  static constexpr struct {
    std::string_view name;
    char32_t c;
  } kNamed[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    // A reference is short: its ";" is looked for among the next few
    // characters only, so that a line of "&" is read in one pass.
    const size_t length = text.substr(i + 1, kMaxReference + 1).find(';');
    // No ";" close enough: the "&" is plain text.
    if (length == std::string_view::npos) {
      out.push_back(text[i++]);
      continue;
    }
    const size_t semicolon = i + 1 + length;
    const std::string_view body = text.substr(i + 1, length);
    std::optional<char32_t> decoded;
    // "#" needs at least one more character, so "&#;" stays as written.
    if (body.size() >= 2 && body[0] == '#') {
      const bool hex = body[1] == 'x' || body[1] == 'X';
      const std::string_view digits = body.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
          digit = c - '0';
        else if (hex && Lower(c) >= 'a' && Lower(c) <= 'f')
          digit = Lower(c) - 'a' + 10;
        // The check comes before the multiply, so the value stays within 32 bits. The largest is
        // 0x10FFFF * 16 + 15.
        if (digit < 0 || value > 0x10FFFF) {
          ok = false;
          break;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      if (ok) {
        // Zero, surrogates and values past U+10FFFF become U+FFFD rather than being refused:
        // "&#0;" gives U+FFFD.
        const bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        decoded = valid ? value : 0xFFFD;
      }
    } else {
      for (const auto& named : kNamed) {
        if (body == named.name)
          decoded = named.c;
      }
    }
    if (!decoded) {
      out.push_back(text[i++]);
      continue;
    }
    // The scan resumes after the ";": "&#x41;" becomes "A" and takes six characters.
    AppendUtf8(out, *decoded);
    i = semicolon + 1;
  }
  return out;
}

void ReadTextLine(std::string_view line, bool html, std::size_t lineNumber,
                  const EntrySink& onEntry, const FaultSink& onFault) {
  auto fault = [&](LinkFault f) { onFault(lineNumber, FaultText(f)); };
  // In HTML a link may carry its bars or ampersands as references, so they are decoded before
  // ScanLinks looks for links.
  if (html) {
    const std::string decoded = DecodeCharacterReferences(line);
    ScanLinks(decoded, onEntry, fault);
  } else {
    ScanLinks(line, onEntry, fault);
  }
}

// Rebuilds the ed2k link of a file record so that it meets the same checks as a link found in
// text. The hash is written in upper-case hex here, and CheckLink lowers it.
LinkCheck LinkOfFile(std::string_view hashBytes, std::string_view name, std::uint64_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hash;
  for (char c : hashBytes) {
    hash.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hash.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  std::string written;
  // "%" and "|" are escaped so that DecodeName reads the name back and a bar cannot split the
  // link's fields.
  for (char c : name) {
    if (c == '%')
      written += "%25";
    else if (c == '|')
      written += "%7C";
    else
      written.push_back(c);
  }
  // Larger sizes are replaced by one past the limit, so CheckLink reports kSizeOutOfRange. A size
  // of 0 fails there too.
  if (size > static_cast<std::uint64_t>(kMaxSize))
    size = static_cast<std::uint64_t>(kMaxSize) + 1;  // refused below, without overflow
  const std::string sizeText = std::to_string(size);
  const std::string link = "ed2k://|file|" + written + "|" + sizeText + "|" + hash + "|/";
  LinkCheck check = CheckLink(written, sizeText, hash, link);
  // The link's name part has escapes added, so the entry takes the raw name, made valid UTF-8.
  if (check.Entry)
    check.Entry->Name = ValidUtf8(name);  // the name is known unescaped
  return check;
}

void ReadKnownMet(ByteSource& bytes, const EntrySink& onEntry, const FaultSink& onFault) {
  Reader in(bytes);
  // The header byte and the 4-byte record count. A missing or unknown header is reported as record
  // 0.
  auto header = in.Uint(1);
  auto count = in.Uint(4);
  if (!header || (*header != 0x0E && *header != 0x0F) || !count) {
    onFault(0, "not a known.met file");
    return;
  }
  // Records are numbered from 1. Running out of bytes stops the whole read, because the next
  // record's start is unknown.
  for (std::uint64_t record = 1; record <= *count; ++record) {
    FileFacts facts;
    auto date = in.Uint(4);
    auto hash = in.Bytes(16);
    // Copied at once, because the view from Bytes lasts only until the next read.
    const std::string hashBytes(hash.value_or(std::string_view()));
    auto parts = in.Uint(2);
    // Each record: a 4-byte date, the 16-byte hash, a 2-byte part count and 16 bytes per part,
    // which are skipped.
    if (!date || !hash || !parts || !in.Skip(*parts * 16)) {
      onFault(record, "truncated file record");
      return;
    }
    auto tags = in.Uint(4);
    if (!tags || !ReadTags(in, *tags, facts)) {
      onFault(record, "truncated file record");
      return;
    }
    // The record's own hash is passed; a hash tag in its tags is not used here.
    Deliver(hashBytes, facts, record, onEntry, onFault);
  }
}

void ReadBinaryCollection(ByteSource& bytes, const EntrySink& onEntry, const FaultSink& onFault) {
  Reader in(bytes);
  auto version = in.Uint(4);
  auto headerTags = in.Uint(4);
  // The header's tags are read only to get past them.
  FileFacts header;
  if (!version || (*version != 1 && *version != 2) || !headerTags ||
      !ReadTags(in, *headerTags, header)) {
    onFault(0, "not a collection file");
    return;
  }
  auto count = in.Uint(4);
  if (!count) {
    onFault(0, "truncated collection file");
    return;
  }
  // Each record is just a tag count and tags. The hash must come from a hash tag.
  for (std::uint64_t record = 1; record <= *count; ++record) {
    FileFacts facts;
    auto tags = in.Uint(4);
    if (!tags || !ReadTags(in, *tags, facts)) {
      onFault(record, "truncated file record");
      return;
    }
    if (!facts.Hash) {
      onFault(record, "no file hash");
      // Only this record is skipped; its bytes were fully read, so the next record can be found.
      continue;
    }
    Deliver(*facts.Hash, facts, record, onEntry, onFault);
  }
}

// Reads a whole file held in memory through the same ByteSource path.
void ReadKnownMet(std::string_view bytes, const EntrySink& onEntry, const FaultSink& onFault) {
  MemorySource source(bytes);
  ReadKnownMet(source, onEntry, onFault);
}

void ReadBinaryCollection(std::string_view bytes, const EntrySink& onEntry,
                          const FaultSink& onFault) {
  MemorySource source(bytes);
  ReadBinaryCollection(source, onEntry, onFault);
}

}  // namespace kelvane::server
