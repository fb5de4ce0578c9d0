/*
 * Reads an encoded request field back into text. DecodeField swaps the two ends of the value back
 * with SwapEnds, decodes the result as base64 with DecodeBase64, and turns the bytes into UTF-16
 * with FromAnsi. A base64 failure is the only path that yields no value.
 */
#include "FieldDecoding.h"

#include <algorithm>
#include <cstdint>

#include "support/CodePage.h"

namespace kelvane::demo {
namespace {

// Swapping the first and last (at most ten) characters is its own inverse.
std::string SwapEnds(std::string_view text) {
  const size_t n = text.size();
  // The swapped width is half the length, capped at ten. For example, "abcdef" gives a = 3 and
  // becomes "defabc", and with an odd length the middle character stays where it is.
  const size_t a = std::min<size_t>(n / 2, 10);
  std::string swapped;
  swapped.reserve(n);
  swapped.append(text.substr(n - a));
  swapped.append(text.substr(a, n - 2 * a));
  swapped.append(text.substr(0, a));
  return swapped;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '\r' && c != '\n')
      digits.push_back(c);
  }
  // After line breaks are removed, a length not divisible by four is refused. Empty input passes
  // and decodes to an empty string, not to no value.
  if (digits.size() % 4 != 0)
    return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 4) {
    const bool last = i + 4 == digits.size();
    size_t padding = 0;
    std::uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = digits[i + k];
      int value = 0;
      // '=' counts only in the last group, at the third or fourth place, and adds zero bits. For
      // example, "QQ==" builds 0x410000 and, with two padding characters, yields only the byte
      // 0x41.
      if (c == '=' && last && k >= 2) {
        ++padding;
      } else if (padding > 0 || (value = Base64Digit(c)) < 0) {
        return std::nullopt;  // a digit after padding, or not base64 at all
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2)
      bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1)
      bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

}  // namespace

std::optional<std::u16string> DecodeField(std::string_view value) {
  std::optional<std::string> bytes = DecodeBase64(SwapEnds(value));
  if (!bytes)
    return std::nullopt;
  return FromAnsi(*bytes);
}

}  // namespace kelvane::demo
