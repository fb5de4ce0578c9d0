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
void AppendUtf8(std::string& out, char32_t c);

// Whether all of `text` is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace kelvane
