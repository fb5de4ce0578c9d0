// Reading the catalogue service's answer and formatting its sizes, shared by
// the window and the command-line program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// One resource of the answer, each member read as text.
struct CatalogueItem {
  std::u16string Name;  // "DIT_NAME"
  std::u16string Ed2k;  // "DIT_ED2K"
  std::u16string Size;  // "DIT_SIZE"
};

// The answer read leniently: a complete JSON value followed by other text is
// accepted and the rest ignored. Empty when the text gives no value or the
// value is not an array. Otherwise one entry per array position, in order;
// an element that is not a JSON object (null included) has no item.
std::optional<std::vector<std::optional<CatalogueItem>>> ReadCatalogueAnswer(
    std::u16string_view json);

// The display text of a byte count given as text, e.g. "1.50 KB ", "1023 Byte(s) ".
std::u16string FormatSize(std::u16string_view text);

// The text read the way the standard integer conversion reads it: leading
// blanks, a sign, then decimal digits or hexadecimal digits after "$", "x" or
// "0x"; reading stops at the first character that does not fit. 0 when
// nothing was read.
long long ReadLeadingInteger(std::u16string_view text);

}  // namespace kelvane
