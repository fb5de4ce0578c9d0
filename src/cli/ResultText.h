// Turning command-line words into keywords and results into output lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wire/CatalogueAnswer.h"

namespace kelvane::cli {

// The words of the command line (UTF-8) joined with single blanks.
std::u16string JoinWords(const std::vector<std::string>& words);

// One result of a power search as the command line reports it.
struct PowerRecord {
  std::u16string Name;
  std::u16string Size;    // as the window shows it (ShownSizeText)
  std::u16string Detail;  // the detail page address, resolved
  int Page = 0;           // 1-based result page of the site
};

// True for what plain output must not pass to a terminal: C0 controls, DEL,
// C1 controls (U+0080 to U+009F) and the bidirectional controls U+202A to
// U+202E and U+2066 to U+2069.
bool IsTerminalControl(char16_t c);

// A text as one field of a line: TABs, line breaks and every other terminal
// control character become blanks.
std::string PlainField(std::u16string_view text);

// "name TAB size TAB link", the size formatted as the window formats it.
std::string CatalogueLine(const wire::CatalogueItem& item);
// {"name","ed2k","size"} on one line, the size in bytes as text.
std::string CatalogueJson(const wire::CatalogueItem& item);

// "name TAB size TAB address", where the address is the detail page address
// or, when links were fetched, the ed2k link.
std::string PowerLine(const PowerRecord& record, std::u16string_view address);
// {"name","size","detail","page"}, or {"name","size","ed2k","page"} with a link.
std::string PowerJson(const PowerRecord& record);
std::string PowerJsonWithLink(const PowerRecord& record, std::u16string_view link);

}  // namespace kelvane::cli
