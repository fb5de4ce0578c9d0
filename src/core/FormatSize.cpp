#include "core/FormatSize.h"

#include <cstdio>

namespace kelvane {
namespace {

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text != '\0'; ++text) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  }
  return out;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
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
  unsigned long long value = 0;
  auto rest = text.substr(i);
  bool hex = false;
  if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
    hex = true;
    i += 1;
  } else if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
    hex = true;
    i += 2;
  }
  for (; i < text.size(); ++i) {
    int digit =
        hex ? HexDigit(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
    if (digit < 0) {
      break;
    }
    // Wraps like the 64-bit arithmetic of the conversion it stands for.
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
  }
  long long result = static_cast<long long>(value);
  return negative ? -result : result;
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
