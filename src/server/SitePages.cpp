/*
 * Builds the index site's HTML pages as UTF-8 strings. SiteSearchPage joins a page head, a search
 * form, the count line, a result table and a pager, and SiteDetailPage shows one entry's name,
 * size and link. Names and keywords go through EscapeHtml, which looks each byte up in
 * HtmlReference; pager links carry the keywords through EncodeQueryValue. The detail link takes
 * LinkForHref instead, which leaves it raw apart from bytes that would break the attribute.
 */
#include "server/SitePages.h"

#include <cstdio>

#include "wire/IndexSite.h"

namespace kelvane::server {
namespace {

std::string PageHead(std::string_view title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
         "</title></head><body>\n";
}

std::string SearchForm(std::string_view keywords) {
  return "<form action=\"" + std::string(wire::kSearchPage) +
         "\" method=\"get\"><input type=\"text\" name=\"" + std::string(wire::kKeywordsKey) +
         "\" value=\"" + EscapeHtml(keywords) + "\"><input type=\"hidden\" name=\"" +
         std::string(wire::kOrderKey) + "\" value=\"" + std::string(wire::kOrderValue) +
         "\"><input type=\"submit\" value=\"搜索\"></form>\n";
}

// The site's line for no results differs from the usual one in its time.
std::string CountLine(std::int64_t total) {
  // No hits picks the site's own nothing-found line; any other total becomes a count cell with the
  // total as decimal text and a fixed second value.
  const std::string cell =
      total == 0 ? wire::ZeroResultsLineUtf8() : wire::CountCellUtf8(std::to_string(total), "0.01");
  return "<table width=\"100%\"><tr><td>搜索结果</td>" + cell + "</tr></table>\n";
}

std::string ResultTable(const std::vector<Entry>& results) {
  // No results gives no table at all, not an empty one.
  if (results.empty())
    return "";
  std::string table = wire::ResultTableStartTagUtf8() + "\n";
  for (const Entry& entry : results) {
    table += "<tr><td><a href=\"" + DetailPath(entry.Id) + "\" target=\"_blank\">" +
             EscapeHtml(entry.Name) + "</a><br>" + std::string(wire::kSizeLabelUtf8) +
             SiteSizeText(entry.Size) + "</td></tr>\n";
  }
  return table + "</table>\n";
}

std::string Pager(std::string_view keywords, std::int64_t total, int page) {
  // Ceiling division: a total that fits one page, or zero, gives fewer than two pages and so no
  // pager.
  const std::int64_t pages = (total + wire::kResultsPerPage - 1) / wire::kResultsPerPage;
  if (pages < 2)
    return "";
  std::string pager = "<p>";
  // Links to the pages around this one; the site is not meant to be walked
  // to its end page by page.
  const std::int64_t first = std::max<std::int64_t>(1, page - 5);
  // A window of at most eleven links: page 8 gives 3 to 13 (cut to `pages`), and page 1 gives 1 to
  // 11.
  const std::int64_t last = std::min<std::int64_t>(pages, first + 10);
  for (std::int64_t n = first; n <= last; ++n) {
    if (n == page) {
      pager += "<b>" + std::to_string(n) + "</b> ";
    } else {
      pager += "<a href=\"" + std::string(wire::kSearchPage) + "?" +
               std::string(wire::kKeywordsKey) + "=" + EncodeQueryValue(keywords) + "&amp;" +
               std::string(wire::kOrderKey) + "=" + std::string(wire::kOrderValue) + "&amp;" +
               std::string(wire::kPageKey) + "=" + std::to_string(n) + "\">" + std::to_string(n) +
               "</a> ";
    }
  }
  return pager + "</p>\n";
}

// The link in a detail page's address: written raw, as the power search cuts
// it out, except the few characters that would end the attribute or start
// markup, which a link may carry percent-encoded.
std::string LinkForHref(std::string_view link) {
  std::string out;
  for (char c : link) {
    const auto byte = static_cast<unsigned char>(c);
    // '&' stays raw so percent-free links keep their text; a quote, an angle bracket, a control
    // byte or DEL becomes "%XX", e.g. '"' gives "%22".
    if (c == '"' || c == '<' || c == '>' || c == '\'' || byte < 0x20 || byte == 0x7F) {
      char hex[4];
      // Four bytes hold '%', two upper-case hex digits and the terminator.
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string SiteSearchPage(std::string_view keywords, std::int64_t total, int page,
                           const std::vector<Entry>& results) {
  // PageHead escapes the title, so the raw keywords are passed here.
  return PageHead(std::string(keywords) + " - Kelvane 资源目录") + SearchForm(keywords) +
         CountLine(total) + ResultTable(results) + Pager(keywords, total, page) +
         "</body></html>\n";
}

std::string DetailPath(std::int64_t id) {
  // No leading slash: the path resolves against the page that links to it.
  return "r/" + std::to_string(id) + ".html";
}

std::string SiteDetailPage(const Entry& entry) {
  return PageHead(entry.Name + " - Kelvane 资源目录") + "<h1>" + EscapeHtml(entry.Name) +
         "</h1>\n<p>" + std::string(wire::kSizeLabelUtf8) + SiteSizeText(entry.Size) +
         "</p>\n<p><a href=\"" + LinkForHref(entry.Link) +
         "\">电驴下载 (ed2k link)</a></p>\n</body></html>\n";
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The unsigned cast keeps bytes of 0x80 and above from matching, so UTF-8 sequences pass
    // through whole.
    if (const char* reference = HtmlReference(static_cast<unsigned char>(c)))
      out += reference;
    else
      out.push_back(c);
  }
  return out;
}

const char* HtmlReference(char32_t c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

std::string EncodeQueryValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // ASCII letters, digits, '-', '.' and '_' stay; a blank becomes '+', and every other byte is
    // percent-encoded, e.g. "a b/c" gives "a+b%2Fc".
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

std::string SiteSizeText(std::int64_t bytes) {
  struct Unit {
    std::int64_t size;
    const char* format;
  };
  // Largest unit first, so the first match wins: 734003200 bytes is below 1 << 30 but not below 1
  // << 20, giving "700.0 MB"; below 1024 (negatives too) falls through to "N Bytes".
  static constexpr Unit kUnits[] = {
      {1LL << 30, "%.2f GB"}, {1LL << 20, "%.1f MB"}, {1LL << 10, "%.1f KB"}};
  char text[64];
  for (const auto& unit : kUnits) {
    if (bytes >= unit.size) {
      std::snprintf(text, sizeof text, unit.format, static_cast<double>(bytes) / unit.size);
      return text;
    }
  }
  return std::to_string(bytes) + " Bytes";
}

}  // namespace kelvane::server
