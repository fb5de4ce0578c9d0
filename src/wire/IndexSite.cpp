#include "wire/IndexSite.h"

namespace kelvane::wire {

std::string SearchAddress(std::string_view siteRoot, std::string_view encodedKeywords) {
  std::string address(siteRoot);
  address.append(kSearchPage).append("?").append(kKeywordsKey).append("=");
  return address.append(encodedKeywords);
}

std::string CountRequestUrl(std::string_view searchAddress) {
  std::string url(searchAddress);
  return url.append("&").append(kOrderKey).append("=").append(kOrderValue);
}

std::string PageRequestUrl(std::string_view searchAddress, std::int32_t page) {
  return CountRequestUrl(searchAddress)
      .append("&")
      .append(kPageKey)
      .append("=")
      .append(std::to_string(page));
}

std::u16string CountCell(std::u16string_view total, std::u16string_view seconds) {
  std::u16string cell(kCountMark);
  cell.append(kCountTextStart).append(u"找到").append(total).append(u"个资源");
  return cell.append(kCountTextStop).append(u"用时").append(seconds).append(u"秒</td>");
}

std::u16string ZeroResultsLine() {
  return CountCell(u"0", u"0");
}

std::u16string RedirectScript(std::u16string_view siteRoot) {
  if (!siteRoot.empty() && siteRoot.back() == u'/') {
    siteRoot.remove_suffix(1);
  }
  std::u16string script(u"<script>location.href='");
  return script.append(siteRoot).append(u"'</script>");
}

std::u16string ResultTableStartTag() {
  std::u16string tag(u"<");
  return tag.append(kResultTableSource).append(u">");
}

}  // namespace kelvane::wire
