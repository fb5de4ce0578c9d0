/*
 * Builds the browser pages (home, search results and lucky pick) as HTML strings joined from fixed
 * fragments. A page is PageStart, then on the search and lucky pages a Bar that opens <main>, then
 * a summary or notice, then results and a pager, then a closing </main> and PageEnd. Keywords and
 * entry text reach the markup through WebText. ed2k links go through Ed2kHref and query values
 * through EncodeQueryValue. Static addresses carry each file's Version, so a changed body gets a
 * new address.
 */
#include "server/WebPages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/FormatSize.h"
#include "server/Printable.h"
#include "server/Service.h"
#include "server/SitePages.h"
#include "server/WebFiles.h"
#include "support/CodePage.h"
#include "support/Utf8.h"

namespace kelvane::server {
namespace {

constexpr std::string_view kSiteName = "Kelvane 资源目录";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// First strong isolate and pop directional isolate: a title has no <bdi>.
constexpr std::string_view kIsolate = "\xE2\x81\xA8";
constexpr std::string_view kEndIsolate = "\xE2\x81\xA9";
// How many numbered page links stand around the current one on each side.
constexpr std::int64_t kPagesAround = 2;

// The address of a file under /static/, with its version.
std::string StaticAddress(std::string_view name) {
  const WebFile* file = FindWebFile(name);
  // An unknown name still yields an address, ending in an empty "?v=".
  return "static/" + std::string(name) + "?v=" + std::string(file ? file->Version : "");
}

std::string PageStart(std::string_view title) {
  // The title is escaped here, so callers pass it raw, isolate characters and all.
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         WebText(title) + "</title>\n<link rel=\"stylesheet\" href=\"" +
         StaticAddress("style.css") + "\">\n<script src=\"" + StaticAddress("page.js") +
         "\" defer></script>\n</head>\n<body>\n";
}

std::string PageEnd() {
  return "<footer class=\"foot\">点资源名称即交给电驴下载工具（如 aMule、eMule）；"
         "也可以复制链接。</footer>\n</body>\n</html>\n";
}

std::string SearchForm(std::string_view keywords, bool focus) {
  // The lucky button reuses this form's keyword field but submits it to "lucky" through
  // formaction. Only the home page asks for autofocus.
  return "<form class=\"search\" action=\"search\" method=\"get\" role=\"search\">"
         "<input type=\"search\" name=\"" +
         std::string(kWebKeywordsKey) + "\" value=\"" + WebText(keywords) +
         "\" placeholder=\"输入关键词，如：纪录片 1080p\" aria-label=\"关键词\" "
         "autocomplete=\"off\"" +
         (focus ? " autofocus" : "") +
         "><button type=\"submit\">搜索</button>"
         "<button type=\"submit\" class=\"lucky\" formaction=\"lucky\">碰碰运气</button>"
         "</form>\n";
}

std::string Bar(std::string_view keywords) {
  // Leaves <main> open: its callers append "</main>\n" before PageEnd.
  return "<header class=\"bar\"><div class=\"bar-inner\"><a class=\"brand\" href=\"./\">"
         "Kelvane <span>资源目录</span></a>" +
         SearchForm(keywords, false) + "</div></header>\n<main>\n";
}

std::string Isolated(std::string_view text) {
  // The <bdi> keeps a name of mixed direction from reordering the text around it.
  return "<bdi>" + WebText(text) + "</bdi>";
}

std::string SearchAddress(std::string_view keywords, std::int64_t page) {
  // "&amp;" because this address is only ever written into an href attribute.
  return "search?" + std::string(kWebKeywordsKey) + "=" + EncodeQueryValue(keywords) + "&amp;" +
         std::string(kWebPageKey) + "=" + std::to_string(page);
}

// One result: `n` numbers it on the page (the id of its link field).
std::string Result(const Entry& entry, size_t n) {
  // Ties the copy button's data-copies to its input. n starts at 1 for each page, so ids are
  // unique within one page.
  const std::string field = "link-" + std::to_string(n);
  const std::optional<std::string> href = Ed2kHref(entry.Link);
  std::string item = "<li class=\"result\">";
  // A link Ed2kHref refuses gets no anchor, only a plain name, though the raw link still fills the
  // input below.
  item += href ? "<a class=\"name\" href=\"" + *href + "\">" + Isolated(entry.Name) + "</a>"
               : "<span class=\"name\">" + Isolated(entry.Name) + "</span>";
  // Used both as the datetime attribute and as the visible text. It is empty if the time cannot be
  // converted.
  const std::string day = WebDayText(entry.Added);
  item += "\n<p class=\"meta\"><span class=\"size\">" + WebSizeText(entry.Size) +
          "</span><span>收录于 <time datetime=\"" + day + "\">" + day + "</time></span></p>\n";
  item += "<p class=\"copy\"><input class=\"link\" id=\"" + field +
          "\" type=\"text\" readonly dir=\"ltr\" aria-label=\"电驴链接\" value=\"" +
          WebText(entry.Link) + "\"><button type=\"button\" data-copies=\"" + field +
          "\" hidden>复制</button></p></li>\n";
  return item;
}

std::string ResultList(const std::vector<Entry>& entries) {
  std::string list = "<ol class=\"results\">\n";
  for (size_t i = 0; i < entries.size(); ++i)
    list += Result(entries[i], i + 1);
  return list + "</ol>\n";
}

std::string PageLink(std::string_view keywords, std::int64_t page, std::string_view text,
                     std::string_view rel = "") {
  // The text goes in unescaped, so callers pass only fixed words or digits.
  return "<a href=\"" + SearchAddress(keywords, page) + "\"" +
         (rel.empty() ? "" : " rel=\"" + std::string(rel) + "\"") + ">" + std::string(text) +
         "</a>";
}

// First, previous, the numbers around this page, next. No link to the last
// page: a search of a common word has more pages than anyone reads.
std::string Pager(const WebSearch& search) {
  // Zero or one page gets no pager at all.
  if (search.Pages < 2)
    return "";
  const std::int64_t page = search.Page;
  std::string pager = "<nav class=\"pager\" aria-label=\"翻页\">";
  // First and previous appear only past page 1.
  if (page > 1) {
    pager += PageLink(search.Keywords, 1, "首页");
    pager += PageLink(search.Keywords, page - 1, "上一页", "prev");
  }
  // A window of pages around this one, moved inside the first and the last.
  const std::int64_t last =
      std::min(search.Pages, std::max<std::int64_t>(1, page - kPagesAround) + 2 * kPagesAround);
  // With kPagesAround 2 the window holds up to five numbers. For page 6 of 10 it is 4..8. For page
  // 1 it is 1..5. For page 10 of 10, last becomes min(10, 12) = 10 and first 6. For page 2 of 3 it
  // is 1..3.
  const std::int64_t first = std::max<std::int64_t>(1, last - 2 * kPagesAround);
  for (std::int64_t n = first; n <= last; ++n) {
    // The current page is a span marked aria-current, not a link.
    pager += n == page ? "<span aria-current=\"page\">" + std::to_string(n) + "</span>"
                       : PageLink(search.Keywords, n, std::to_string(n));
  }
  // Next appears only before the last page.
  if (page < search.Pages)
    pager += PageLink(search.Keywords, page + 1, "下一页", "next");
  return pager + "</nav>\n";
}

std::string Notice(const std::string& text) {
  // The text is inserted as HTML: callers escape any user text themselves, as Quoted does through
  // Isolated. The id matches the kFound summary line.
  return "<p class=\"summary notice\" id=\"summary\">" + text + "</p>\n";
}

std::string Quoted(std::string_view keywords) {
  return "“" + Isolated(keywords) + "”";
}

// The line above the results, or the one that stands for them.
std::string Summary(const WebSearch& search) {
  using Outcome = WebSearch::Outcome;
  switch (search.Result) {
    case Outcome::kFound: {
      std::string line = "<p class=\"summary\" id=\"summary\">找到 <strong>" +
                         Grouped(search.Total) + "</strong> 个资源";
      // The page count is shown only when there is more than one page.
      if (search.Pages > 1) {
        line += "，第 <strong>" + Grouped(search.Page) + "</strong> 页，共 " +
                Grouped(search.Pages) + " 页";
      }
      return line + "</p>\n";
    }
    case Outcome::kNothingFound:
      return Notice("没有找到与" + Quoted(search.Keywords) +
                    "相符的资源。换个说法，或者少输入几个字试试。");
    case Outcome::kNoKeywords:
      return Notice("请输入要搜索的关键词。");
    case Outcome::kTooLong:
      return Notice("关键词太长了：最多 " + std::to_string(kMaxKeywords) + " 个字，现在有 " +
                    Grouped(static_cast<std::int64_t>(Utf16Length(search.Keywords))) + " 个。");
    case Outcome::kNoWords:
      return Notice("关键词里只有标点和空白，没有可以搜索的字。");
    case Outcome::kFailed:
      return Notice("目录暂时无法搜索，请稍后再试。");
    case Outcome::kNoSuchPage:
      // The link back to page 1 keeps the same keywords.
      return Notice("找到 " + Grouped(search.Total) + " 个资源，但没有第 " + Grouped(search.Page) +
                    " 页。" + PageLink(search.Keywords, 1, "回到第 1 页"));
  }
  // Reached only for a value outside the listed outcomes.
  return "";
}

// Bytes that stand in an address as they are; everything else is written
// "%XX". "%" stays: the link's own escapes are the download client's to read.
bool KeptInAddress(unsigned char c) {
  // Bytes such as '|', '/', ':', '&', '"', '<', space and every byte of 0x80 or more are encoded.
  // That leaves no quote or '&' in the output, so Ed2kHref's result goes into an href without
  // WebText.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '%' || c == '!' || c == '$' || c == '(' ||
         c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=';
}

std::string AddressEncode(std::string_view bytes) {
  std::string out;
  // A guess only: each encoded byte grows to three characters.
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (KeptInAddress(c)) {
      out.push_back(byte);
    } else {
      char hex[4];
      // For example '|' becomes "%7C". Four bytes hold the three characters and the terminator.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

bool IsEd2kScheme(std::string_view start) {
  constexpr std::string_view kScheme = "ed2k://";
  return start.size() == kScheme.size() &&
         std::equal(start.begin(), start.end(), kScheme.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

std::string WebHomePage(std::optional<std::int64_t> entries) {
  std::string size;
  // No value means the count could not be read. Zero gets its own empty-catalogue line.
  if (!entries)
    size = "目录暂时无法读取，请稍后再试。";
  else if (*entries == 0)
    size = "目录里还没有资源。";
  else
    size = "目录中共有 <strong>" + Grouped(*entries) + "</strong> 个电驴资源";
  return PageStart(kSiteName) + "<main class=\"home\">\n<h1>Kelvane <span>资源目录</span></h1>\n" +
         "<p class=\"catalogue-size\" id=\"summary\">" + size + "</p>\n" + SearchForm("", true) +
         "<p class=\"hint\">多个关键词用空格分开；“碰碰运气”随手挑出 20 个资源。</p>\n</main>\n" +
         PageEnd();
}

std::string WebSearchPage(const WebSearch& search) {
  // Other outcomes put the raw keywords between isolates in the title, since PageStart escapes it.
  // That holds even for too long or failed searches.
  const std::string title = search.Result == WebSearch::Outcome::kNoKeywords
                                ? std::string(kSiteName)
                                : std::string(kIsolate) + search.Keywords +
                                      std::string(kEndIsolate) + " - " + std::string(kSiteName);
  std::string page = PageStart(title) + Bar(search.Keywords) + Summary(search);
  // Results and the pager appear only for kFound. Every other outcome shows just its notice.
  if (search.Result == WebSearch::Outcome::kFound)
    page += ResultList(search.Entries) + Pager(search);
  return page + "</main>\n" + PageEnd();
}

std::string WebLuckyPage(const std::optional<std::vector<Entry>>& entries) {
  // No value means the catalogue could not be read. The list has no pager, only a link to pick
  // again.
  std::string page = PageStart("碰碰运气 - " + std::string(kSiteName)) + Bar("");
  if (!entries) {
    page += Notice("目录暂时无法读取，请稍后再试。");
  } else if (entries->empty()) {
    page += Notice("目录里还没有资源。");
  } else {
    page += "<p class=\"summary\" id=\"summary\">随手挑出的 <strong>" +
            Grouped(static_cast<std::int64_t>(entries->size())) +
            "</strong> 个资源 · <a href=\"lucky\">再挑一次</a></p>\n" + ResultList(*entries);
  }
  return page + "</main>\n" + PageEnd();
}

std::string WebText(std::string_view text) {
  std::string out;
  // A guess of one eighth extra room for references and replacements.
  out.reserve(text.size() + text.size() / 8);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    // Relies on NextUtf8CodePoint moving pos past every sequence, even an invalid one. Otherwise
    // the continue below would never end the loop.
    const char32_t c = NextUtf8CodePoint(text, pos);
    if (c == kInvalidCodePoint || IsControl(c)) {
      out += kReplacement;
      continue;
    }
    // Characters without a reference are copied as their original bytes, not re-encoded.
    if (const char* reference = HtmlReference(c))
      out += reference;
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

// Browsers that follow the URL standard refuse a "|" in an address's host,
// which is where an ed2k link's fields stand ("ed2k://|file|..."): such a
// link reaches the download client cut down to "ed2k:///". Percent-encoded,
// as ed2k clients read links handed over by browsers, it arrives whole.
std::optional<std::string> Ed2kHref(std::string_view link) {
  constexpr std::string_view kScheme = "ed2k://";
  // Rejects a link with another scheme, or one that is only the scheme, so callers show it without
  // an anchor.
  if (link.size() <= kScheme.size() || !IsEd2kScheme(link.substr(0, kScheme.size())))
    return std::nullopt;
  std::string_view rest = link.substr(kScheme.size());
  const bool slash = rest.ends_with('/');
  if (slash)
    rest.remove_suffix(1);
  return std::string(kScheme) + AddressEncode(rest) + (slash ? "/" : "");
}

std::string WebSizeText(std::int64_t bytes) {
  // FormatSize works on the other string type, hence the conversions either way. Trailing spaces
  // it leaves are cut.
  std::string text = ToUtf8(FormatSize(FromUtf8(std::to_string(bytes))));
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

std::string WebDayText(std::int64_t added) {
  const std::time_t time = static_cast<std::time_t>(added);
  std::tm local{};
  // The day is in the server's local time zone. A time that cannot be converted gives an empty
  // string.
  if (!localtime_r(&time, &local))
    return "";
  char day[32];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

std::string Grouped(std::int64_t count) {
  const std::string digits = std::to_string(count);
  // The minus sign is copied first and never counted as a digit.
  const size_t sign = count < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    // A comma goes before each digit with a multiple of three digits after it. For -1234567 the
    // digits are "-1234567", and commas fall before index 2 (six left) and index 5 (three left),
    // giving "-1,234,567".
    if (i > sign && (digits.size() - i) % 3 == 0)
      out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace kelvane::server
