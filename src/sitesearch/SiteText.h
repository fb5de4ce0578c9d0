// What the power-search workers read from the index site's pages, apart from
// the workers themselves, so that tests and benchmarks can reach each step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/UnitTypeDefs.h"

namespace kelvane {

// True when the count page says that the site found nothing: its zero-results
// line, or its redirect script back to `siteRoot` (which ends in "/").
bool SiteFoundNothing(std::u16string_view page, std::u16string_view siteRoot);

// The total result count of a count page: the digits of its count text.
// Throws when the text holds no digit or the number does not fit in 32 bits.
std::int32_t ReadTotalCount(std::u16string_view page);

// A cell without a size text keeps at most this many characters of its span:
// the span only feeds a label and a line of output, and a table of thousands
// of such cells would otherwise keep the rest of the table once per cell.
inline constexpr size_t kMaxSpanChars = 256;

// The size texts of all cells of one page, as GetSizeText gives them, found
// in one pass over the page instead of one search per cell: the page's size
// matches and table ends are found once, and a cell's size is the first match
// that starts at or after the cell and ends before the first "</table>" that
// starts at or after it. `html` must outlive the finder.
class SizeTextFinder {
 public:
  explicit SizeTextFinder(const std::u16string& html);

  // GetSizeText(StartPos, html, result).
  std::u16string SizeText(std::int32_t StartPos) const;

 private:
  struct Match {
    size_t Start;  // UTF-16 index
    size_t End;
  };
  const std::u16string& html_;
  std::vector<size_t> tableEnds_;  // where each "</table>" starts, ascending
  std::vector<Match> sizes_;       // ascending, never overlapping
};

// Parses one result page and makes one record per cell of its result tables,
// appending each to ResultList and then to `pageList`. The page is handed to
// the parser, which keeps it as its HTML: a caller that still needs the text
// passes a copy.
void ExtractPageRecords(std::u16string&& page, const std::u16string& keyWords,
                        const std::u16string& pageUrl, TSearchObjList& pageList);

// The scheme of `url` in lower case, without ":"; empty when it has none.
std::u16string UrlScheme(std::u16string_view url);

}  // namespace kelvane
