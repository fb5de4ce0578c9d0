// A local stand-in for the ed2k index site: its count page and result pages
// at "s.php" and its detail pages, built from the markers the power-search
// workers look for, with switches for every way the site can fail.
//
//   fixtures::IndexSite site;
//   setenv("KELVANE_SITE_URL", site.Root().c_str(), 1);
//   site.SetResults(fixtures::MakePages(3, 3));   // 3 pages of 3 records
//   ... run a power search ...
//   site.SearchRequests().size() == 4             // count request + 3 pages
//
// Page number 0 stands for the count request (no "page" key); pages 1.. are
// the result pages. A fresh site finds nothing (its zero-results line).
// Record r (1-based) of page p made by MakePages is captioned "资源p-r",
// links to "/detail/p-r.html" and is "p.r MB" large; a detail page nobody
// configured answers with the link DefaultDetailLink(its path).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HttpFixture.h"
#include "wire/IndexSite.h"

namespace kelvane::fixtures {

// One result cell; texts are UTF-8.
struct SiteRecord {
  std::string Caption;
  std::string Href;  // the link's target as written; empty: a cell without a link
  std::string Size;  // e.g. "700.5 MB", written after "文件大小："; empty: no size text
};
using SitePage = std::vector<SiteRecord>;

std::vector<SitePage> MakePages(int pages, int perPage);

// The count line's text for `total` results: "找到1,234个资源，用时0.01秒".
std::string CountText(long long total);

// The site's line for zero results, exactly.
std::string ZeroResultsLine();

// A whole result page: the count line with `countText`, then one result table
// (the site's table tag) holding `records` in rows of `columns` cells.
std::string ResultPageHtml(const SitePage& records, const std::string& countText, int columns = 1);

// The cell of one record, as ResultPageHtml writes it.
std::string ResultCellHtml(const SiteRecord& record);

// A detail page whose first ed2k link is `link`.
std::string DetailPageHtml(const std::string& link);
// The site's page for too many requests.
std::string OverloadPageHtml();
// The link of a detail page nobody configured, e.g. for "/detail/1-2.html"
// "ed2k://|file|1-2.bin|1048576|<32 hex digits>|/".
std::string DefaultDetailLink(const std::string& path);

class IndexSite {
 public:
  IndexSite();

  // "http://127.0.0.1:<port>/", the value for KELVANE_SITE_URL.
  std::string Root() const { return server_.BaseUrl() + "/"; }
  // Root() followed by `path` without its leading "/".
  std::string Url(const std::string& path) const;

  // Serves `pages` as the result pages of any keywords. The count line says
  // 10 * (pages - 1) + (records on the last page) results, so that exactly
  // this many pages are fetched, unless SetCountText says otherwise.
  void SetResults(std::vector<SitePage> pages, int columns = 1);
  // The count line's text on every page (e.g. CountText(95), or a text
  // without digits).
  void SetCountText(std::string text);
  // Every page without the count line (no count marker at all).
  void RemoveCountLine();
  // The count page holds the zero-results line (the fresh site's state).
  void SetNothingFound();
  // The count page is the redirect script back to the site's root.
  void SetRedirectScript();

  // Page `page` (0: the count request) answers with `html` or `answer`
  // instead of the generated page.
  void SetPageHtml(int page, std::string html);
  void SetPageAnswer(int page, Answer answer);
  void FailPage(int page, int status = 500);
  void DelayPage(int page, std::chrono::milliseconds delay);

  // Detail pages at `path` (e.g. "/detail/1-1.html").
  void SetDetailPage(const std::string& path, std::string html);
  void SetDetailLink(const std::string& path, const std::string& link);
  void SetDetailOverloaded(const std::string& path);
  void SetDetailAnswer(const std::string& path, Answer answer);

  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  // The requests to "/s.php", in order.
  std::vector<RecordedRequest> SearchRequests() const {
    return server_.RequestsTo("/" + std::string(wire::kSearchPage));
  }
  HttpFixture& Server() { return server_; }

 private:
  enum class CountPage { kResults, kNothingFound, kRedirect };

  Answer ServeSearch(const RecordedRequest& request);
  Answer PageAnswer(int page) const;  // with mutex_ held
  Answer ServeOther(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::vector<SitePage> pages_;
  int columns_ = 1;
  std::optional<std::string> count_text_;
  bool count_line_ = true;
  CountPage count_page_ = CountPage::kNothingFound;
  std::map<int, Answer> page_answers_;
  std::map<int, std::chrono::milliseconds> page_delays_;
  std::map<std::string, Answer> detail_answers_;
  HttpFixture server_;  // last: stops serving before the state above goes
};

}  // namespace kelvane::fixtures
