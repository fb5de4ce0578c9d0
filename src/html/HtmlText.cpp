/*
 * Trims texts, reads integers written in decimal or hex, and builds the messages of two exception
 * types. The integer reader never throws: any character it does not expect, and any value that
 * does not fit 32 bits, give 0. Hex digits may follow "$", "x", "X" or "0x" after an optional
 * sign.
 */
#include <cstdint>
#include <string>

#include "html/HtmlDocument.h"
#include "html/HtmlText.h"

namespace kelvane {

std::u16string_view TrimText(std::u16string_view text) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Every code unit up to 32 counts as blank, so control characters are trimmed too; an all-blank
  // text gives an empty view.
  while (begin < end && text[begin] <= 32) {
    ++begin;
  }
  while (end > begin && text[end - 1] <= 32) {
    --end;
  }
  return text.substr(begin, end - begin);
}

namespace {

int HexDigit(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

}  // namespace

std::int32_t ReadIntegerValue(std::u16string_view text) noexcept {
  std::size_t k = 0;
  // Only spaces are skipped here; a tab, or a trailing space, later makes the result 0.
  while (k < text.size() && text[k] == u' ') {
    ++k;
  }
  bool negative = false;
  if (k < text.size() && (text[k] == u'+' || text[k] == u'-')) {
    negative = text[k] == u'-';
    ++k;
  }
  bool hex = false;
  if (k < text.size() && (text[k] == u'$' || text[k] == u'x' || text[k] == u'X')) {
    hex = true;
    k += 1;
  } else if (k + 1 < text.size() && text[k] == u'0' &&
             (text[k + 1] == u'x' || text[k + 1] == u'X')) {
    hex = true;
    k += 2;
  }
  // An empty text, or a sign or prefix with no digits after it, gives 0.
  if (k >= text.size()) {
    return 0;
  }
  std::uint64_t value = 0;
  for (; k < text.size(); ++k) {
    int digit =
        hex ? HexDigit(text[k]) : (text[k] >= u'0' && text[k] <= u'9' ? text[k] - u'0' : -1);
    if (digit < 0) {
      return 0;
    }
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    // Past every limit below; stop before the accumulator itself overflows.
    if (value > 0xFFFFFFFFull) {
      return 0;
    }
  }
  // For example, "$FFFFFFFF" gives -1, and "-$10" gives 0 - 16, that is -16.
  if (hex) {
    // The 32 bits are a two's-complement pattern; negation wraps like the
    // machine's.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative) {
      bits = 0u - bits;
    }
    return static_cast<std::int32_t>(bits);
  }
  if (negative) {
    // A negative value may reach 2147483648, because -2147483648 still fits in int32.
    if (value > 2147483648ull) {
      return 0;
    }
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  }
  if (value > 2147483647ull) {
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

EListIndexError::EListIndexError(std::int64_t index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")"),
      FIndex(index) {}

EInvalidCast::EInvalidCast() : std::logic_error("Invalid class typecast") {}

}  // namespace kelvane
