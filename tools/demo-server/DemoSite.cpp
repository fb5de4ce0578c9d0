/*
 * Builds the demo index site's HTML pages as UTF-8 strings. A search page is put together from
 * separate helpers: the head, the search form, the count line, one page of the result table and a
 * pager. The count cell, the table's start tag and the size label come from the wire code as
 * UTF-16 and pass through ToUtf8. Text taken from keywords or resources goes through EscapeHtml
 * before it is placed in markup, and pager links carry the keywords query-encoded with the same
 * parameters the form sends.
 */
#include "DemoSite.h"

#include <cstdio>

#include "support/CodePage.h"
#include "wire/IndexSite.h"

namespace kelvane::demo {
namespace {

constexpr const char* kSampleNotice =
    "<p>这是 Kelvane 的本地示例站点，所有资源均为虚构的示例。"
    "(Kelvane's local demo site: every resource here is a made-up sample.)</p>\n";

// Every page starts here: the title is escaped into <title>, and the sample notice follows at the
// top of the body.
std::string PageHead(std::string_view title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
         "</title></head><body>\n" + kSampleNotice;
}

// The hidden order=0 field makes the form send the same parameters that the pager links carry. The
// keywords are escaped because they sit inside a double-quoted value attribute.
std::string SearchForm(std::string_view keywords) {
  return "<form action=\"s.php\" method=\"get\"><input type=\"text\" name=\"w\" value=\"" +
         EscapeHtml(keywords) +
         "\"><input type=\"hidden\" name=\"order\" value=\"0\">"
         "<input type=\"submit\" value=\"搜索\"></form>\n";
}

// The site's own line for no results differs from the usual one in its time.
std::string CountLine(size_t total) {
  const std::u16string time = total == 0 ? u"0" : u"0.01";
  // CountCell takes UTF-16 text, so the decimal count is converted first; for example, 25 results
  // give the cell for "25" with time "0.01".
  const std::u16string count = FromUtf8(std::to_string(total));
  return "<table width=\"100%\"><tr><td>搜索结果</td>" + ToUtf8(wire::CountCell(count, time)) +
         "</tr></table>\n";
}

std::string ResultTable(const std::vector<const SiteResource*>& found, int page,
                        std::string_view siteRoot) {
  // Pages are 1-based and hold kResultsPerSitePage results each. With 25 found, page 3 starts at
  // index 20 and shows items 20 to 24, while page 4 starts at 30, past the end, and gets no table.
  // A page below 1 also gives an empty string.
  const size_t first = static_cast<size_t>(page - 1) * kResultsPerSitePage;
  if (page < 1 || first >= found.size())
    return "";
  std::string table = ToUtf8(wire::ResultTableStartTag()) + "\n";
  for (size_t i = first; i < found.size() && i < first + kResultsPerSitePage; ++i) {
    const SiteResource& resource = *found[i];
    table += "<tr><td><a href=\"" + EscapeHtml(siteRoot) + "r/" + std::to_string(resource.Id) +
             ".html\" target=\"_blank\">" + EscapeHtml(resource.Name) + "</a><br>" +
             ToUtf8(wire::kSizeLabel) + SiteSizeText(resource.Size) + "</td></tr>\n";
  }
  return table + "</table>\n";
}

std::string Pager(std::string_view keywords, size_t total, int page) {
  // The page count rounds up, so 25 results give (25 + 9) / 10 = 3 pages. With 0 to 10 results
  // there is one page and no pager at all.
  const int pages = static_cast<int>((total + kResultsPerSitePage - 1) / kResultsPerSitePage);
  if (pages < 2)
    return "";
  std::string pager = "<p>";
  for (int n = 1; n <= pages; ++n) {
    // The current page is bold text rather than a link. In the href the separators are written as
    // &amp; because the URL sits inside an attribute.
    if (n == page) {
      pager += "<b>" + std::to_string(n) + "</b> ";
    } else {
      pager += "<a href=\"s.php?w=" + EncodeQueryValue(keywords) +
               "&amp;order=0&amp;page=" + std::to_string(n) + "\">" + std::to_string(n) + "</a> ";
    }
  }
  return pager + "</p>\n";
}

}  // namespace

std::string SiteHomePage() {
  return PageHead("Kelvane 示例站点 (demo site)") + SearchForm("") + "</body></html>\n";
}

std::string SiteSearchPage(std::string_view keywords, const std::vector<const SiteResource*>& found,
                           int page, std::string_view siteRoot) {
  return PageHead(std::string(keywords) + " - Kelvane 示例站点") + SearchForm(keywords) +
         CountLine(found.size()) + ResultTable(found, page, siteRoot) +
         Pager(keywords, found.size(), page) + "</body></html>\n";
}

std::string SiteDetailPage(const SiteResource& resource) {
  return PageHead(resource.Name + " - Kelvane 示例站点") + "<h1>" + EscapeHtml(resource.Name) +
         "</h1>\n<p>" + ToUtf8(wire::kSizeLabel) + SiteSizeText(resource.Size) +
         "</p>\n<p><a href=\"" + EscapeHtml(Ed2kLink(resource)) +
         "\">电驴下载 (ed2k link)</a></p>\n</body></html>\n";
}

// The text is copied byte by byte, so multi-byte UTF-8 sequences pass through unchanged and only
// these four ASCII characters are replaced.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string EncodeQueryValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits, '-', '.' and '_' are kept, a blank becomes '+', and every other byte
    // becomes %XX. This includes each byte of a multi-byte UTF-8 character, so "a b&" turns into
    // "a+b%26".
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      // The buffer has room for '%', two upper-case hex digits and the terminating null that
      // snprintf writes.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace kelvane::demo
