/*
 * Decodes UTF-8 one code point at a time, and builds a validity check and a repair on that
 * decoder. NextUtf8CodePoint rejects bad lead bytes, truncated sequences, bad continuation bytes,
 * overlong forms, surrogates and values above U+10FFFF. On any rejection it advances one byte
 * only, so ValidUtf8 writes one U+FFFD for each byte that cannot start a valid sequence.
 */
#include "support/Utf8.h"

namespace kelvane {

char32_t NextUtf8CodePoint(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller must keep pos below text.size(); this byte is read without a check.
  const unsigned char first = byte(pos);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, c = first & 0x1F, min = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, c = first & 0x0F, min = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, c = first & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kInvalidCodePoint;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kInvalidCodePoint;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kInvalidCodePoint;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is invalid.
  if (c < min || c > 0x10FFFF || IsSurrogate(c)) {
    ++pos;
    return kInvalidCodePoint;
  }
  pos += length;
  return c;
}

bool IsWellFormedUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (NextUtf8CodePoint(text, pos) == kInvalidCodePoint) {
      return false;
    }
  }
  return true;
}

std::string ValidUtf8(std::string_view text) {
  if (IsWellFormedUtf8(text))
    return std::string(text);
  std::string valid;
  valid.reserve(text.size() + text.size() / 2);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = NextUtf8CodePoint(text, pos);
    if (c == kInvalidCodePoint)
      AppendUtf8(valid, 0xFFFD);
    else
      valid.append(text.substr(start, pos - start));
  }
  return valid;
}

}  // namespace kelvane
