#include "core/FormatSize.h"

#include <cstdio>

#include "support/TextHelpers.h"

namespace kelvane {
namespace {

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text != '\0'; ++text) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  }
  return out;
}

}  // namespace

long long ReadLeadingInteger(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  auto rest = text.substr(i);
  bool hex = false;
  if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
    hex = true;
    i += 1;
  } else if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
    hex = true;
    i += 2;
  }
  // The largest magnitude that fits: hexadecimal digits may fill all 64 bits
  // (and then read as two's complement, "$FFFFFFFFFFFFFFFF" is -1); decimal
  // ones reach 2^63 - 1, or 2^63 behind a minus sign.
  const unsigned long long base = hex ? 16 : 10;
  const unsigned long long limit = hex ? ~0ull : negative ? 1ull << 63 : (1ull << 63) - 1;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigitValue(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
    // A digit that would take the value past the limit does not fit: reading
    // stops before it, as at any other character that does not fit.
    if (digit < 0 || value > (limit - static_cast<unsigned>(digit)) / base) {
      break;
    }
    value = value * base + static_cast<unsigned>(digit);
  }
  // Negated and converted in unsigned arithmetic: -2^63 is no overflow.
  return static_cast<long long>(negative ? 0 - value : value);
}

std::u16string FormatSize(std::u16string_view text) {
  const long long value = ReadLeadingInteger(text);
  char buffer[64];
  // printf's "%f" follows the decimal separator of the program's locale.
  if (value / 1073741824 > 0) {
    std::snprintf(buffer, sizeof buffer, "%.2f GB ", static_cast<double>(value) / 1073741824.0);
  } else if (value / 1048576 > 0) {
    std::snprintf(buffer, sizeof buffer, "%.2f MB ", static_cast<double>(value) / 1048576.0);
  } else if (value / 1024 > 0) {
    std::snprintf(buffer, sizeof buffer, "%.2f KB ", static_cast<double>(value) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld Byte(s) ", value);
  }
  return Ascii(buffer);
}

}  // namespace kelvane
