// The display text of a size in bytes, shared by the window and the
// command-line program.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// The display text of a byte count given as text, e.g. "1.50 KB ", "1023 Byte(s) ".
std::u16string FormatSize(std::u16string_view text);

// The text read the way the standard integer conversion reads it: leading
// blanks, a sign, then decimal digits or hexadecimal digits after "$", "x" or
// "0x"; reading stops at the first character that does not fit, and at a
// digit that would take the value out of the signed 64-bit range. 0 when
// nothing was read.
long long ReadLeadingInteger(std::u16string_view text);

}  // namespace kelvane
