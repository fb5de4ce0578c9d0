/*
 * Walks the text one code point at a time. Printable code points are copied as their own bytes,
 * and each control or undecodable one becomes a hex escape whose form depends on whether it lies
 * in ASCII.
 */
#include "server/Printable.h"

#include <cstdio>

#include "support/Utf8.h"

namespace kelvane::server {

bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = NextUtf8CodePoint(text, pos);
    char escape[16];
    // An invalid sequence and every ASCII character share this branch; an escape here shows the
    // byte at start.
    if (c == kInvalidCodePoint || c < 0x80) {
      const auto byte = static_cast<unsigned char>(text[start]);
      if (c != kInvalidCodePoint && !IsControl(c) && byte != '\\') {
        out.push_back(static_cast<char>(byte));
        continue;
      }
      if (byte == '\\') {
        out += "\\\\";
        continue;
      }
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else if (IsControl(c)) {
      std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(c));
      out += escape;
    } else {
      // Other code points keep their original bytes.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace kelvane::server
