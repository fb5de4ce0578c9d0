/*
 * Builds the site's request addresses and page pieces by plain concatenation. Each UTF-16 piece is
 * made by converting its UTF-8 form, so the two spellings agree, and the header's UTF-16 markers
 * are turned into UTF-8 at compile time by Utf8Constant.
 */
#include "wire/IndexSite.h"

#include "support/CodePage.h"

namespace kelvane::wire {
namespace {

constexpr Utf8Constant<kCountMark.size()> kCountMarkUtf8{kCountMark};
constexpr Utf8Constant<kCountTextStart.size()> kCountTextStartUtf8{kCountTextStart};
constexpr Utf8Constant<kCountTextStop.size()> kCountTextStopUtf8{kCountTextStop};
constexpr Utf8Constant<kResultTableSource.size()> kResultTableSourceUtf8{kResultTableSource};

}  // namespace

std::string SearchAddress(std::string_view siteRoot, std::string_view encodedKeywords) {
  std::string address(siteRoot);
  address.append(kSearchPage).append("?").append(kKeywordsKey).append("=");
  return address.append(encodedKeywords);
}

std::string CountRequestUrl(std::string_view searchAddress) {
  std::string url(searchAddress);
  return url.append("&").append(kOrderKey).append("=").append(kOrderValue);
}

// Builds on the count request, so page 3 appends "&order=0&page=3" to the search address.
std::string PageRequestUrl(std::string_view searchAddress, std::int32_t page) {
  return CountRequestUrl(searchAddress)
      .append("&")
      .append(kPageKey)
      .append("=")
      .append(std::to_string(page));
}

// The cell runs: the mark, ">", the found text around `total`, the full-width comma, then the time
// text around `seconds` and the closing td; `total` and `seconds` go in without escaping.
std::string CountCellUtf8(std::string_view total, std::string_view seconds) {
  std::string cell(kCountMarkUtf8);
  cell.append(kCountTextStartUtf8).append("找到").append(total).append("个资源");
  return cell.append(kCountTextStopUtf8).append("用时").append(seconds).append("秒</td>");
}

std::u16string CountCell(std::u16string_view total, std::u16string_view seconds) {
  return FromUtf8(CountCellUtf8(ToUtf8(total), ToUtf8(seconds)));
}

std::string ZeroResultsLineUtf8() {
  return CountCellUtf8("0", "0");
}

std::u16string ZeroResultsLine() {
  return FromUtf8(ZeroResultsLineUtf8());
}

// Only one trailing "/" is removed, so a root ending in "//" still ends in "/".
std::u16string RedirectScript(std::u16string_view siteRoot) {
  if (!siteRoot.empty() && siteRoot.back() == u'/') {
    siteRoot.remove_suffix(1);
  }
  std::u16string script(u"<script>location.href='");
  return script.append(siteRoot).append(u"'</script>");
}

std::string ResultTableStartTagUtf8() {
  std::string tag("<");
  return tag.append(kResultTableSourceUtf8).append(">");
}

std::u16string ResultTableStartTag() {
  return FromUtf8(ResultTableStartTagUtf8());
}

}  // namespace kelvane::wire
