#include "server/Ed2kLinks.h"

#include <charconv>

#include "support/TextHelpers.h"
#include "support/Utf8.h"

namespace kelvane::server {
namespace {

constexpr std::string_view kScheme = "ed2k://";
constexpr std::string_view kFileKind = "|file|";

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithFolded(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[at + i]) != prefix[i])
      return false;
  }
  return true;
}

// Control characters of well-formed UTF-8: C0, DEL and the C1 range (U+0080
// to U+009F, which UTF-8 writes as C2 80 to C2 9F).
bool HasControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F)
      return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F)
        return true;
    }
  }
  return false;
}

// Where the fields after a link's hash end, asked for each link of a line
// in turn: at a "/" right after a "|" (the end is the position after it),
// or at a character that no field holds (then there is no end). Broken
// links that follow one another on a line share their last fields, and a
// walk from just after any "|" it passed would go the same way: so the
// last walk is remembered, and a line of many broken links is walked once.
class LinkEnds {
 public:
  explicit LinkEnds(std::string_view line) : line_(line) {}

  // `pos` is just after a "|", and at or after the previous call's.
  size_t From(size_t pos) {
    if (pos < walkedFrom_ || pos > walkedTo_)
      Walk(pos);
    return end_;
  }

 private:
  // The fields after the hash (an AICH hash, part hashes, sources) are
  // printable ASCII without quotation marks: a field stops at white space,
  // a quotation mark, a control character or any other byte. So what a
  // link holds after its hash needs no check of its own.
  static bool InField(char c) {
    return c > ' ' && c < '\x7F' && c != '"' && c != '\'' && c != '<' && c != '>';
  }

  void Walk(size_t pos) {
    walkedFrom_ = pos;
    end_ = std::string_view::npos;
    while (pos < line_.size()) {
      if (line_[pos] == '/') {
        end_ = pos + 1;
        break;
      }
      size_t stop = pos;
      while (stop < line_.size() && line_[stop] != '|' && InField(line_[stop]))
        ++stop;
      if (stop == line_.size() || line_[stop] != '|') {
        pos = stop;
        break;
      }
      pos = stop + 1;
    }
    walkedTo_ = pos;
  }

  std::string_view line_;
  size_t walkedFrom_ = 1;
  size_t walkedTo_ = 0;  // nothing walked yet
  size_t end_ = std::string_view::npos;
};

}  // namespace

const char* FaultText(LinkFault fault) {
  switch (fault) {
    case LinkFault::kNoEnd:
      return "no closing \"|/\"";
    case LinkFault::kSizeNotNumber:
      return "size is not a number";
    case LinkFault::kSizeOutOfRange:
      return "size is not between 1 byte and 256 GiB";
    case LinkFault::kBadHash:
      return "hash is not 32 hexadecimal digits";
    case LinkFault::kEmptyName:
      return "empty name";
    case LinkFault::kNameTooLong:
      return "name longer than 1024 bytes";
    case LinkFault::kControlInName:
      return "control character in name";
  }
  return "bad link";
}

std::string DecodeName(std::string_view written) {
  if (written.find('%') == std::string_view::npos)
    return std::string(written);
  std::string decoded = PercentDecode(written);
  return IsWellFormedUtf8(decoded) ? decoded : std::string(written);
}

std::optional<std::string> NormalHash(std::string_view hash) {
  if (hash.size() != 32)
    return std::nullopt;
  std::string normal(hash);
  for (char& c : normal) {
    if (HexDigitValue(static_cast<unsigned char>(c)) < 0)
      return std::nullopt;
    c = Lower(c);
  }
  return normal;
}

std::string HashBytes(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(HexDigitValue(static_cast<unsigned char>(hex[2 * i])) * 16 +
                                 HexDigitValue(static_cast<unsigned char>(hex[2 * i + 1])));
  }
  return bytes;
}

std::string HashHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

LinkCheck CheckLink(std::string_view writtenName, std::string_view sizeText, std::string_view hash,
                    std::string_view link) {
  LinkCheck check;
  std::int64_t size = 0;
  const bool digits =
      !sizeText.empty() && sizeText.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits) {
    check.Fault = LinkFault::kSizeNotNumber;
    return check;
  }
  const auto read = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
  if (read.ec != std::errc() || size < 1 || size > kMaxSize) {
    check.Fault = LinkFault::kSizeOutOfRange;
    return check;
  }
  auto normalHash = NormalHash(hash);
  if (!normalHash) {
    check.Fault = LinkFault::kBadHash;
    return check;
  }
  // Bytes that are no UTF-8 become U+FFFD first, in the name and in the
  // link that carries it: so no control character passes as part of a
  // broken sequence, and what is kept is text.
  std::string name = DecodeName(ValidUtf8(writtenName));
  if (name.empty()) {
    check.Fault = LinkFault::kEmptyName;
    return check;
  }
  if (name.size() > kMaxNameBytes) {
    check.Fault = LinkFault::kNameTooLong;
    return check;
  }
  if (HasControl(name)) {
    check.Fault = LinkFault::kControlInName;
    return check;
  }
  check.Entry = NewEntry{std::move(name), ValidUtf8(link), size, std::move(*normalHash)};
  return check;
}

void ScanLinks(std::string_view line, const std::function<void(NewEntry&&)>& onEntry,
               const std::function<void(LinkFault)>& onFault) {
  LinkEnds ends(line);
  size_t at = 0;
  while (true) {
    // Find the next "ed2k://" in any letter case.
    size_t start = std::string_view::npos;
    for (size_t i = at; i + kScheme.size() <= line.size(); ++i) {
      if ((line[i] == 'e' || line[i] == 'E') && StartsWithFolded(line, i, kScheme)) {
        start = i;
        break;
      }
    }
    if (start == std::string_view::npos)
      return;
    const size_t afterScheme = start + kScheme.size();
    if (!StartsWithFolded(line, afterScheme, kFileKind)) {
      at = afterScheme;  // a server link or other kind: not ours
      continue;
    }
    // Three fields, each closed by "|".
    size_t pos = afterScheme + kFileKind.size();
    std::string_view fields[3];
    bool complete = true;
    for (auto& field : fields) {
      const size_t bar = line.find('|', pos);
      if (bar == std::string_view::npos) {
        complete = false;
        break;
      }
      field = line.substr(pos, bar - pos);
      pos = bar + 1;
    }
    // More fields (AICH hash, part hashes, sources), each closed by "|",
    // until the "/" that ends the link.
    const size_t end = complete ? ends.From(pos) : std::string_view::npos;
    if (end == std::string_view::npos) {
      onFault(LinkFault::kNoEnd);
      at = afterScheme;
      continue;
    }
    LinkCheck check = CheckLink(fields[0], fields[1], fields[2], line.substr(start, end - start));
    if (check.Entry) {
      onEntry(std::move(*check.Entry));
      at = end;
    } else {
      // Look again right after the scheme: a broken link must not hide the
      // next one on the line.
      onFault(check.Fault);
      at = afterScheme;
    }
  }
}

std::string NameOfLink(std::string_view link) {
  const size_t begin = kScheme.size() + kFileKind.size();
  if (link.size() < begin)
    return {};
  const size_t bar = link.find('|', begin);
  return DecodeName(
      link.substr(begin, bar == std::string_view::npos ? link.size() - begin : bar - begin));
}

}  // namespace kelvane::server
