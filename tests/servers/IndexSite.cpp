/*
 * Generates the index site's HTML and serves it from an HttpFixture. The search page's route goes
 * to ServeSearch and every other path to ServeOther, both on the server thread. The setters change
 * result pages, the count line and per-page overrides under mutex_. ServeSearch holds that mutex
 * while PageAnswer builds a page, so a test may reconfigure while a search runs. The page number
 * comes from the query's page key; a missing key reads as 0, the count request.
 */
#include "IndexSite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/CodePage.h"
#include "wire/IndexSite.h"

namespace kelvane::fixtures {
namespace {

std::string PageStart() {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>搜索结果</title></head>\n"
         "<body>\n";
}

std::string CountLine(const std::string& text) {
  return "<table width=\"100%\"><tr>" + ToUtf8(wire::kCountMark) + ToUtf8(wire::kCountTextStart) +
         text + "</td></tr></table>\n";
}

// FNV-1a over the bytes with the 64-bit FNV prime; the seed is the starting value.
std::uint64_t Fnv(const std::string& text, std::uint64_t seed) {
  std::uint64_t hash = seed;
  for (unsigned char c : text) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::vector<SitePage> MakePages(int pages, int perPage) {
  std::vector<SitePage> result;
  for (int p = 1; p <= pages; ++p) {
    SitePage page;
    for (int r = 1; r <= perPage; ++r) {
      const std::string id = std::to_string(p) + "-" + std::to_string(r);
      page.push_back({"资源" + id, "/detail/" + id + ".html",
                      std::to_string(p) + "." + std::to_string(r) + " MB"});
    }
    result.push_back(std::move(page));
  }
  return result;
}

std::string CountText(long long total) {
  std::string digits = std::to_string(total);
  // Inserts a comma every three digits from the right, working leftwards so earlier positions stay
  // valid. "1234567" gets one at 4, then at 1, giving "1,234,567"; totals under 1,000 are
  // unchanged.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
    digits.insert(static_cast<size_t>(i), ",");
  }
  return "找到" + digits + "个资源，用时0.01秒";
}

std::string ZeroResultsLine() {
  return wire::ZeroResultsLineUtf8();
}

std::string ResultCellHtml(const SiteRecord& record) {
  std::string cell = "<td>";
  if (record.Href.empty()) {
    cell += record.Caption;
  } else {
    // Href and Caption are written as given, without HTML escaping.
    cell += "<a href=\"" + record.Href + "\" target=\"_blank\">" + record.Caption + "</a>";
  }
  if (!record.Size.empty()) {
    cell +=
        "<br><span class=\"size\">" + std::string(wire::kSizeLabelUtf8) + record.Size + "</span>";
  }
  return cell + "</td>";
}

namespace {

std::string BuildPage(const SitePage& records, const std::optional<std::string>& countText,
                      int columns) {
  std::string html = PageStart();
  if (countText) {
    html += CountLine(*countText);
  }
  html += wire::ResultTableStartTagUtf8() + "\n";
  // Rows of `columns` cells, the last possibly short: five records in two columns give rows of 2,
  // 2 and 1.
  for (size_t i = 0; i < records.size(); i += static_cast<size_t>(columns)) {
    html += "<tr>";
    for (size_t k = i; k < records.size() && k < i + static_cast<size_t>(columns); ++k) {
      html += ResultCellHtml(records[k]);
    }
    html += "</tr>\n";
  }
  return html + "</table>\n</body></html>\n";
}

}  // namespace

std::string ResultPageHtml(const SitePage& records, const std::string& countText, int columns) {
  return BuildPage(records, countText, columns);
}

std::string DetailPageHtml(const std::string& link) {
  return PageStart() + "<p>下载地址：</p>\n<a href=\"" + link + "\">" + link +
         "</a>\n</body></html>\n";
}

std::string OverloadPageHtml() {
  return "<html><head><title>抱歉，请您明天再来</title></head><body>服务器负担过重，请稍后再试。"
         "</body></html>";
}

std::string DefaultDetailLink(const std::string& path) {
  // For "/detail/1-2.html" the id is "1-2"; without a '/' or a '.', rfind gives npos and the whole
  // remainder is kept.
  std::string id = path.substr(path.rfind('/') + 1);
  id = id.substr(0, id.rfind('.'));
  char hash[33];
  // Two FNV hashes of the whole path with different seeds fill the 32 hex digits, so each path
  // gets its own fixed link.
  std::snprintf(hash, sizeof hash, "%016llX%016llX",
                static_cast<unsigned long long>(Fnv(path, 14695981039346656037ull)),
                static_cast<unsigned long long>(Fnv(path, 1469598103934665603ull)));
  return "ed2k://|file|" + id + ".bin|1048576|" + hash + "|/";
}

IndexSite::IndexSite() {
  server_.Route("/" + std::string(wire::kSearchPage),
                [this](const RecordedRequest& r) { return ServeSearch(r); });
  server_.Fallback([this](const RecordedRequest& r) { return ServeOther(r); });
}

std::string IndexSite::Url(const std::string& path) const {
  // Drops one leading '/' so Root()'s slash is not doubled: "/a" and "a" both give Root() + "a".
  return Root() + (path.empty() || path[0] != '/' ? path : path.substr(1));
}

void IndexSite::SetResults(std::vector<SitePage> pages, int columns) {
  std::lock_guard<std::mutex> guard(mutex_);
  pages_ = std::move(pages);
  columns_ = columns < 1 ? 1 : columns;
  // Configuring results leaves the fresh site's nothing-found state, as SetCountText and
  // RemoveCountLine also do.
  count_page_ = CountPage::kResults;
}

void IndexSite::SetCountText(std::string text) {
  std::lock_guard<std::mutex> guard(mutex_);
  count_text_ = std::move(text);
  count_page_ = CountPage::kResults;
}

void IndexSite::RemoveCountLine() {
  std::lock_guard<std::mutex> guard(mutex_);
  count_line_ = false;
  count_page_ = CountPage::kResults;
}

void IndexSite::SetNothingFound() {
  std::lock_guard<std::mutex> guard(mutex_);
  count_page_ = CountPage::kNothingFound;
}

void IndexSite::SetRedirectScript() {
  std::lock_guard<std::mutex> guard(mutex_);
  count_page_ = CountPage::kRedirect;
}

void IndexSite::SetPageHtml(int page, std::string html) {
  SetPageAnswer(page, Answer{200, std::move(html)});
}

void IndexSite::SetPageAnswer(int page, Answer answer) {
  std::lock_guard<std::mutex> guard(mutex_);
  page_answers_[page] = std::move(answer);
}

void IndexSite::FailPage(int page, int status) {
  SetPageAnswer(page, Answer{status, "<html><body>error</body></html>"});
}

void IndexSite::DelayPage(int page, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(mutex_);
  page_delays_[page] = delay;
}

void IndexSite::SetDetailPage(const std::string& path, std::string html) {
  SetDetailAnswer(path, Answer{200, std::move(html)});
}

void IndexSite::SetDetailLink(const std::string& path, const std::string& link) {
  SetDetailPage(path, DetailPageHtml(link));
}

void IndexSite::SetDetailOverloaded(const std::string& path) {
  SetDetailPage(path, OverloadPageHtml());
}

void IndexSite::SetDetailAnswer(const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> guard(mutex_);
  detail_answers_[path] = std::move(answer);
}

Answer IndexSite::ServeSearch(const RecordedRequest& request) {
  const std::string pageKey = request.QueryValue(std::string(wire::kPageKey));
  // atoi reads a non-numeric value as 0, so such a request is served as the count request.
  const int page = pageKey.empty() ? 0 : std::atoi(pageKey.c_str());
  std::lock_guard<std::mutex> guard(mutex_);
  Answer answer = PageAnswer(page);
  // The delay applies on top of any answer for the page, including one set by SetPageAnswer or
  // FailPage.
  if (const auto it = page_delays_.find(page); it != page_delays_.end()) {
    answer.Delay = it->second;
  }
  return answer;
}

Answer IndexSite::PageAnswer(int page) const {
  // Per-page overrides come first; the nothing-found and redirect states replace only page 0.
  if (const auto it = page_answers_.find(page); it != page_answers_.end()) {
    return it->second;
  }
  if (page == 0 && count_page_ == CountPage::kNothingFound) {
    return Answer{200, PageStart() + "<table width=\"100%\"><tr>" + ZeroResultsLine() +
                           "</tr></table>\n</body></html>\n"};
  }
  if (page == 0 && count_page_ == CountPage::kRedirect) {
    return Answer{200, ToUtf8(wire::RedirectScript(FromUtf8(server_.BaseUrl())))};
  }
  long long total = 0;
  // The total assumes 10 records on every page but the last: MakePages(3, 3) gives 10*2 + 3 = 23,
  // which at 10 per page again means 3 pages.
  if (!pages_.empty()) {
    total = 10ll * static_cast<long long>(pages_.size() - 1) +
            static_cast<long long>(pages_.back().size());
  }
  std::optional<std::string> countText;
  if (count_line_) {
    countText = count_text_ ? *count_text_ : CountText(total);
  }
  // The count request is served the first result page; a page past the configured ones, or below
  // 0, gives an empty result table.
  const size_t index = page == 0 ? 0 : static_cast<size_t>(page - 1);
  const SitePage records = index < pages_.size() ? pages_[index] : SitePage();
  return Answer{200, BuildPage(records, countText, columns_)};
}

Answer IndexSite::ServeOther(const RecordedRequest& request) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The lock is released before building a default page, which reads no shared state.
    if (const auto it = detail_answers_.find(request.Path); it != detail_answers_.end()) {
      return it->second;
    }
  }
  // Any unconfigured path starting with "/detail/" gets a generated detail page; all other paths
  // answer 404.
  if (request.Path.rfind("/detail/", 0) == 0) {
    return Answer{200, DetailPageHtml(DefaultDetailLink(request.Path))};
  }
  return Answer{404, "<html><body>404 Not Found</body></html>"};
}

}  // namespace kelvane::fixtures
