// UTF-8 one code point at a time, for code that works on the bytes, and the
// surrogate halves of UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

// The halves of a UTF-16 surrogate pair: a high unit first, then a low one.
// Either alone stands for no character.
constexpr bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool IsSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// What NextUtf8CodePoint gives for a byte that starts no well-formed sequence.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// The code point at `pos`, moving `pos` past it; kInvalidCodePoint, with one
// byte consumed, for a byte that starts no well-formed sequence (a stray
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF, a
// sequence cut short). `pos` must be before the end of `text`.
char32_t NextUtf8CodePoint(std::string_view text, size_t& pos);

// Appends `c` (at most U+10FFFF) in UTF-8.
constexpr void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Whether all of `text` is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

// The UTF-8 form of a UTF-16 text known when compiling, made by the
// compiler, so that a text is spelled once and code that works on UTF-8
// uses it with no conversion at run time:
//   inline constexpr std::u16string_view kMark = u"…";
//   inline constexpr Utf8Constant<kMark.size()> kMarkUtf8{kMark};
// A text with a lone surrogate, or of another length than `Units`, does not
// compile.
template <size_t Units>
class Utf8Constant {
 public:
  consteval explicit Utf8Constant(std::u16string_view text) {
    if (text.size() != Units) {
      throw "Units must be the length of the text";
    }
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t c = text[i];
      if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (IsSurrogate(c)) {
        throw "a lone surrogate";
      }
      AppendUtf8(bytes, c);
    }
    for (char byte : bytes) {
      bytes_[size_++] = byte;
    }
  }

  constexpr std::string_view View() const { return {bytes_, size_}; }
  constexpr operator std::string_view() const { return View(); }

 private:
  char bytes_[3 * Units + 1] = {};  // a unit gives three bytes at most
  size_t size_ = 0;
};

// `text` with every byte that starts no well-formed sequence replaced by
// U+FFFD, as NextUtf8CodePoint reads it; well-formed text comes back as it
// is.
std::string ValidUtf8(std::string_view text);

}  // namespace kelvane
