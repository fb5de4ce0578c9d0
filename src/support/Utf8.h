// UTF-8 one code point at a time, for code that works on the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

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

// `text` with every byte that starts no well-formed sequence replaced by
// U+FFFD, as NextUtf8CodePoint reads it; well-formed text comes back as it
// is.
std::string ValidUtf8(std::string_view text);

}  // namespace kelvane
