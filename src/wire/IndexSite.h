// The ed2k index site as the power search reads it, both ways: the search
// addresses and their query keys, the markers of the count page, the result
// tables and the detail pages, the size text, and the pieces of page that a
// site must write for the power search to read it. The power search works on
// UTF-16 text; the pieces a site writes also come in UTF-8 (…Utf8), as a
// server writes its pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/Utf8.h"

namespace kelvane::wire {

// The User-Agent of every page fetch.
inline constexpr std::string_view kSiteAgent =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; WOW64; Trident/4.0; SLCC2; .NET CLR "
    "2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E)";

// ---------------------------------------------------------------------------
// Search addresses: <root>s.php?w=<keywords>&order=0[&page=N]

inline constexpr std::string_view kSearchPage = "s.php";
inline constexpr std::string_view kKeywordsKey = "w";
inline constexpr std::string_view kOrderKey = "order";
inline constexpr std::string_view kPageKey = "page";
// The only order the power search asks for.
inline constexpr std::string_view kOrderValue = "0";
// Results on one result page.
inline constexpr std::int32_t kResultsPerPage = 10;

// The search address of `encodedKeywords` (form-encoded UTF-8) on the site
// whose root address is `siteRoot` (ending in "/"), without order or page.
std::string SearchAddress(std::string_view siteRoot, std::string_view encodedKeywords);
// The count request: the search address with "&order=0".
std::string CountRequestUrl(std::string_view searchAddress);
// The request of result page `page` (1-based): "&order=0&page=" and the number.
std::string PageRequestUrl(std::string_view searchAddress, std::int32_t page);

// ---------------------------------------------------------------------------
// The count page

// The start tag of the count cell, without its closing ">". The count text
// runs from the ">" after it to the first full-width comma.
inline constexpr std::u16string_view kCountMark =
    u"<td align=\"right\" nowrap style=\"padding-right:10px\"";
inline constexpr std::u16string_view kCountTextStart = u">";
inline constexpr std::u16string_view kCountTextStop = u"，";
// The whole count cell as the site writes it; `total` and `seconds` as shown.
std::u16string CountCell(std::u16string_view total, std::u16string_view seconds);
std::string CountCellUtf8(std::string_view total, std::string_view seconds);
// The site's line for zero results: CountCell("0", "0").
std::u16string ZeroResultsLine();
std::string ZeroResultsLineUtf8();
// The script with which the site sends a search back to its front page;
// `siteRoot` with or without its final "/" (the script names it without).
std::u16string RedirectScript(std::u16string_view siteRoot);

// ---------------------------------------------------------------------------
// Result pages

// The source of a result table's start tag (between its angle brackets).
inline constexpr std::u16string_view kResultTableSource =
    u"table style=\"width:700px;word-break:break-all;word-wrap:break-word\" border=\"0\" "
    u"cellpadding=\"0\" cellspacing=\"0\"";
// The end of a table, compared without case.
inline constexpr std::u16string_view kTableEnd = u"</table>";
// The label in front of a size text, and the expression (UTF-8) of a whole
// size text: the label, a number, one white-space character, the unit.
inline constexpr std::u16string_view kSizeLabel = u"文件大小：";
inline constexpr Utf8Constant<kSizeLabel.size()> kSizeLabelUtf8{kSizeLabel};
inline constexpr std::string_view kSizePattern =
    "文件大小：((\\d+\\,\\d+\\.\\d+)|(\\d+\\.\\d+)|(\\d+))\\s[a-z,A-Z]+";
// The start tag of a result table as a site writes it.
std::u16string ResultTableStartTag();
std::string ResultTableStartTagUtf8();

// ---------------------------------------------------------------------------
// Detail pages

// The site's overload page: a detail fetch that meets it reports "L".
inline constexpr std::u16string_view kOverloadPage =
    u"<title>抱歉，请您明天再来</title></head><body>服务器负担过重";
// The link of a detail page: the text after the first "|" that follows the
// first kDetailLinkMark, up to the double quotation mark that closes it.
inline constexpr std::u16string_view kDetailLinkMark = u"<a href=\"ed2k://";
inline constexpr std::u16string_view kDetailLinkEnd = u"|";
inline constexpr std::u16string_view kDetailLinkStop = u"\"";
// What is put back in front of the cut text; alone, it is no link.
inline constexpr std::u16string_view kEd2kLinkPrefix = u"ed2k://|";

}  // namespace kelvane::wire
