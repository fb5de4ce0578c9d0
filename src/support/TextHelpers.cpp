/*
 * Compares and searches UTF-16 text with only ASCII A–Z folded, cuts a trimmed piece of a page out
 * between markers, and form-encodes and decodes bytes for URLs. TextBetween builds on FoldAscii
 * and TrimControls, FormEncode hands PercentEncode the IsFormEncodeSafe predicate, and
 * PercentDecode reads digits with HexDigitValue from the header.
 */
#include "TextHelpers.h"

namespace kelvane {
namespace {

// Only A–Z move; every other unit, non-ASCII letters included, comes back unchanged.
char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c;
}

bool IsFormEncodeSafe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!$'()*-._@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) {
      return false;
    }
  }
  return true;
}

size_t FindTextAscii(std::u16string_view text, std::u16string_view needle, size_t from) {
  if (needle.size() > text.size()) {
    return std::u16string_view::npos;
  }
  // The bound i + needle.size() <= text.size() also makes a `from` past the end give npos without
  // reading.
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (SameTextAscii(text.substr(i, needle.size()), needle)) {
      return i;
    }
  }
  return std::u16string_view::npos;
}

std::u16string TrimControls(std::u16string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] <= u' ') {
    ++first;
  }
  while (last > first && text[last - 1] <= u' ') {
    --last;
  }
  return std::u16string(text.substr(first, last - first));
}

std::u16string TextBetween(std::u16string_view Source, std::u16string_view StartMark,
                           std::u16string_view EndMark, std::u16string_view Stop) {
  // An empty marker is never "found", as with a plain substring position search.
  if (StartMark.empty() || EndMark.empty()) {
    return {};
  }
  // The two markers are found with exact, case-sensitive comparison; only Stop is compared with
  // ASCII letters folded.
  const size_t start = Source.find(StartMark);
  if (start == std::u16string_view::npos) {
    return {};
  }
  const size_t end = Source.find(EndMark, start + StartMark.size());
  if (end == std::u16string_view::npos) {
    return {};
  }
  const size_t from = end + EndMark.size();
  size_t to = Source.size();
  // e.g. Source "<b>Size: 12 MB;x", StartMark "<b>", EndMark ":", Stop ";" cuts " 12 MB" at the
  // ';', which trims to "12 MB".
  if (Stop.size() == 1) {
    const char16_t stop = FoldAscii(Stop[0]);
    for (size_t i = from; i < Source.size(); ++i) {
      if (FoldAscii(Source[i]) == stop) {
        to = i;
        break;
      }
    }
  }
  return TrimControls(Source.substr(from, to - from));
}

std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // keep is asked first, so a predicate that keeps ' ' leaves the space as it is instead of
    // turning it into "+".
    if (keep(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble first, then low nibble: byte 0xE4 becomes "%E4".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string FormEncode(std::string_view Bytes) {
  // A zero byte ends the input, as it ends a C string.
  return PercentEncode(Bytes.substr(0, Bytes.find('\0')), IsFormEncodeSafe);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%4a" becomes 'J', while "%4" at the end or "%zz" is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigitValue(static_cast<unsigned char>(text[i + 1]));
      const int low = HexDigitValue(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace kelvane
