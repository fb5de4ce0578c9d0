/*
 * Answers the server's HTTP requests. Handle walks a fixed table of routes, each a method, a path
 * test and the member that builds the answer, and calls the first that fits. The answers ask the
 * catalogue for searches, lucky entries, details and counts; a catalogue error mostly gives an
 * empty result and a log line rather than an error status. Searches and usage reports are counted
 * per day in bounded maps guarded by countMutex_. FlushCounts writes these counts to the
 * catalogue; when it is read-only, they are dropped with a warning at the end.
 */
#include "server/Service.h"

#include <charconv>

#include "server/Keywords.h"
#include "server/Log.h"
#include "server/Printable.h"
#include "server/SitePages.h"
#include "server/WebFiles.h"
#include "support/CodePage.h"
#include "support/TextHelpers.h"
#include "wire/CatalogueAnswer.h"
#include "wire/Crypto.h"
#include "wire/IndexSite.h"
#include "wire/ServiceRequests.h"

namespace kelvane::server {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kPlain = "text/plain; charset=utf-8";
// The catalogue search answer with no entries, given for any unreadable request.
constexpr const char* kEmptyAnswer = "[]";
// The search page and its files load nothing from elsewhere and run no
// script written into a page; a page cannot be framed by another site.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
// A file under /static/ asked for with its current version never changes.
constexpr const char* kKeepForGood = "public, max-age=31536000, immutable";

std::vector<wire::CatalogueEntry> AnswerEntries(const std::vector<Entry>& entries) {
  std::vector<wire::CatalogueEntry> answer;
  answer.reserve(entries.size());
  for (const Entry& entry : entries)
    answer.push_back(wire::CatalogueEntry{entry.Name, entry.Link, entry.Size});
  return answer;
}

// Unlike WebPageNumber, trailing characters are ignored, so "3x" gives page 3; a missing,
// non-numeric or below-1 value gives 1.
int PageNumber(const HttpRequest& request) {
  const auto field = request.QueryField(wire::kPageKey);
  if (!field)
    return 1;  // the count request shows the first page
  const std::string& text = *field;
  int page = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), page);
  if (read.ec != std::errc() || page < 1)
    return 1;
  return page;
}

// The entry id of a detail page's path, "/r/ID.html" (1 to 18 digits).
std::optional<std::int64_t> DetailId(std::string_view path) {
  constexpr std::string_view kStart = "/r/";
  constexpr std::string_view kEnd = ".html";
  // The path must be longer than "/r/.html", so at least one digit is present. At most 18 digits
  // stay below the int64 limit, so from_chars cannot go out of range.
  if (path.size() <= kStart.size() + kEnd.size() || !path.starts_with(kStart) ||
      !path.ends_with(kEnd))
    return std::nullopt;
  const std::string_view digits =
      path.substr(kStart.size(), path.size() - kStart.size() - kEnd.size());
  if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t id = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), id);
  return id;
}

// Lone means a high surrogate not followed by a low one, or a low one not preceded by a high one;
// in u"\xD800A" the first unit is lone.
bool IsLoneSurrogate(std::u16string_view text, size_t i) {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF)
    return i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF;
  if (c >= 0xDC00 && c <= 0xDFFF)
    return i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF;
  return false;
}

HttpAnswer Text(int status, const char* text) {
  return HttpAnswer{status, kPlain, {}, text};
}

// The headers of every answer of the search page.
HttpFields WebHeaders(const char* cacheControl) {
  return {{"Content-Security-Policy", kContentSecurityPolicy},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", cacheControl}};
}

HttpAnswer WebPage(std::string page) {
  return HttpAnswer{200, kHtml, WebHeaders("no-cache"), std::move(page)};
}

// The page number of the search page: 1 unless a number from 1 up.
std::int64_t WebPageNumber(const HttpRequest& request) {
  // The whole field must be digits, so "2a", "0" and a missing field all give 1.
  const std::string text = request.QueryField(kWebPageKey).value_or("");
  std::int64_t page = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), page);
  if (read.ec != std::errc() || read.ptr != text.data() + text.size() || page < 1)
    return 1;
  return page;
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

// A path the server answers, with its method and body limit.
struct Service::Route {
  std::string_view Method;
  bool (*Matches)(std::string_view path);
  std::size_t BodyLimit;
  HttpAnswer (Service::*Answer)(const HttpRequest& request);
};

const std::vector<Service::Route>& Service::Routes() {
  // The table is built once, on first use. Handle and BodyLimit both take the first route whose
  // method and path match, so a path matched by two routes goes to the earlier one.
  static const std::vector<Route> routes = {
      {"POST", [](std::string_view p) { return p == wire::kCatalogueSearchPath; }, kMaxBody,
       &Service::AnswerCatalogueSearch},
      {"POST", [](std::string_view p) { return p == wire::kUsageReportPath; }, kMaxBody,
       &Service::AnswerUsageReport},
      {"GET", [](std::string_view p) { return p == "/"; }, kMaxBody, &Service::AnswerHome},
      {"GET",
       [](std::string_view p) {
         return p.size() == wire::kSearchPage.size() + 1 && p[0] == '/' &&
                p.substr(1) == wire::kSearchPage;
       },
       kMaxBody, &Service::AnswerSiteSearch},
      {"GET", [](std::string_view p) { return DetailId(p).has_value(); }, kMaxBody,
       &Service::AnswerSiteDetail},
      {"GET", [](std::string_view p) { return p == "/search"; }, kMaxBody,
       &Service::AnswerWebSearch},
      {"GET", [](std::string_view p) { return p == "/lucky"; }, kMaxBody, &Service::AnswerWebLucky},
      {"GET", [](std::string_view p) { return p.starts_with("/static/"); }, kMaxBody,
       &Service::AnswerWebFile},
      {"GET", [](std::string_view p) { return p == "/favicon.ico"; }, kMaxBody,
       &Service::AnswerNoIcon},
  };
  return routes;
}

// Matches as Handle does, so the limit is that of the route that will answer.
std::size_t Service::BodyLimit(std::string_view method, std::string_view path) const {
  for (const Route& route : Routes()) {
    if (route.Method == method && route.Matches(path))
      return route.BodyLimit;
  }
  return kMaxBody;  // read like any search, then answered 404
}

// An exception from an answer is logged with the path and becomes a 500. A request no route takes,
// including a known path with another method, gets an empty 404.
HttpAnswer Service::Handle(const HttpRequest& request) {
  for (const Route& route : Routes()) {
    if (route.Method != request.Method || !route.Matches(request.Path))
      continue;
    try {
      return (this->*route.Answer)(request);
    } catch (const std::exception& e) {
      Log(LogLevel::Error, request.Path + ": " + e.what());
      return Text(500, "internal server error\n");
    }
  }
  return HttpAnswer{404, "", {}, ""};
}

// Refuses a name holding any control unit or lone surrogate, then one of 0 or more than 64 UTF-8
// bytes; 22 Han characters take 66 bytes and are refused.
std::optional<std::string> UsageAppName(std::u16string_view decoded) {
  constexpr size_t kMaxAppName = 64;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (IsControl(decoded[i]) || IsLoneSurrogate(decoded, i))
      return std::nullopt;
  }
  std::string name = ToUtf8(decoded);
  if (name.empty() || name.size() > kMaxAppName)
    return std::nullopt;
  return name;
}

// Items are split at "&" and names at the first "=". An item without "=" gets an empty value,
// empty items are skipped, and of repeated names the first is kept, as emplace never replaces.
std::map<std::string, std::string> ReadFormBody(std::string_view body) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  // Using <= lets the item after a trailing "&" be looked at too; the loop ends when start passes
  // the end by one.
  while (start <= body.size()) {
    const size_t end = std::min(body.find('&', start), body.size());
    const std::string_view item = body.substr(start, end - start);
    const size_t equals = item.find('=');
    const std::string name = PercentDecode(item.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string() : PercentDecode(item.substr(equals + 1));
    if (!item.empty())
      fields.emplace(name, value);
    start = end + 1;
  }
  return fields;
}

Service::Service(Catalogue& catalogue, ServiceOptions options)
    : catalogue_(catalogue), options_(options) {}

// Writes the pending counts to a writable catalogue; a failure is only logged, as a destructor
// must not throw.
Service::~Service() {
  if (!catalogue_.Writable()) {
    DropCounts();
    return;
  }
  try {
    FlushCounts();
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "counts not saved: " + std::string(e.what()));
  }
}

// Totals are taken and the maps emptied under the lock; the log line is written after it is
// released.
void Service::DropCounts() {
  std::int64_t searches = 0;
  std::int64_t reports = 0;
  {
    std::lock_guard lock(countMutex_);
    for (const auto& [day, count] : searches_)
      searches += count;
    for (const auto& [key, count] : reports_)
      reports += count;
    searches_.clear();
    reports_.clear();
  }
  if (searches > 0 || reports > 0) {
    Log(LogLevel::Warning, "the catalogue is read-only: " + std::to_string(searches) +
                               " searches and " + std::to_string(reports) +
                               " usage reports counted since the start are not kept");
  }
}

// The type must read as kSearchByKeywords and the keywords be at most kMaxKeywords long; anything
// else gets the empty answer. Keywords of only blanks ask for the lucky entries instead of a
// search.
std::string Service::CatalogueSearch(std::string_view formBody) {
  const auto fields = ReadFormBody(formBody);
  const auto type = fields.find(std::string(wire::kGetTypeField));
  const auto value = fields.find(std::string(wire::kKeywordsField));
  if (type == fields.end() || value == fields.end())
    return kEmptyAnswer;
  const auto typeText = DecodeField(type->second);
  const auto keywords = DecodeField(value->second);
  if (!typeText || *typeText != wire::kSearchByKeywords || !keywords ||
      keywords->size() > kMaxKeywords)
    return kEmptyAnswer;
  // Counted before the catalogue is asked, so a search that then fails still counts.
  CountSearch();
  const std::string text = ToUtf8(*keywords);
  const bool lucky = text.find_first_not_of(" \t\r\n") == std::string::npos;
  const auto entries = lucky
                           ? catalogue_.Lucky(std::min(options_.LuckyResults, options_.MaxResults))
                           : catalogue_.Search(text, 0, options_.MaxResults);
  return wire::WriteCatalogueAnswer(AnswerEntries(entries));
}

void Service::CountSearch() {
  std::lock_guard lock(countMutex_);
  const std::string day = Today();
  // A day already present always gets one more; a new day needs room under kMaxPendingCounts.
  if (searches_.count(day) || RoomForCount())
    ++searches_[day];
}

bool Service::UsageReport(std::string_view body) {
  const auto report = wire::ReadUsageReport(body);
  if (!report)
    return false;
  const auto name = UsageAppName(report->AppName);
  if (!name)
    return false;
  std::lock_guard lock(countMutex_);
  CountReport(Today(), *name);
  return true;
}

// Called with countMutex_ held. A day's first kMaxAppsPerDay names are counted as they are;
// further new names share the kOtherApps count, which takes one place in reportNamesPerDay_ when
// it is created.
void Service::CountReport(const std::string& day, const std::string& appName) {
  auto known = reports_.find({day, appName});
  if (known != reports_.end()) {
    ++known->second;
    return;
  }
  // The catalogue keeps the first names of a day and counts the others as
  // one; the names waiting here are held to the same number.
  std::int64_t& names = reportNamesPerDay_[day];
  const std::string& counted = names < kMaxAppsPerDay ? appName : std::string(kOtherApps);
  known = reports_.find({day, counted});
  if (known != reports_.end()) {
    ++known->second;
    return;
  }
  if (!RoomForCount())
    return;
  reports_.emplace(std::make_pair(day, counted), 1);
  ++names;
}

// Called with countMutex_ held. The cap limits entries (days of searches plus day and name pairs),
// not counts, and the warning is given once until FlushCounts succeeds.
bool Service::RoomForCount() {
  if (searches_.size() + reports_.size() < kMaxPendingCounts)
    return true;
  if (!dropSaid_) {
    Log(LogLevel::Warning,
        "the catalogue has not taken the counts for a while: further "
        "searches and usage reports are not counted until it does");
    dropSaid_ = true;
  }
  return false;
}

std::string Service::SiteSearch(const std::string& keywords, int page) {
  // Keywords over kMaxKeywords UTF-16 units, or a page beyond kMaxPage, get an empty result page
  // without a catalogue call.
  if (Utf16Length(keywords) > kMaxKeywords || page > kMaxPage)
    return SiteSearchPage(keywords, 0, page, {});
  const std::int64_t total = catalogue_.CountMatches(keywords);
  std::vector<Entry> results;
  if (total > 0) {
    // The page is widened to 64 bits before the offset is multiplied; nothing is searched when the
    // count is 0.
    results = catalogue_.Search(keywords, std::int64_t{page - 1} * wire::kResultsPerPage,
                                wire::kResultsPerPage);
  }
  return SiteSearchPage(keywords, total, page, results);
}

std::string Service::SiteDetail(std::int64_t id) {
  const auto entry = catalogue_.ById(id);
  return entry ? SiteDetailPage(*entry) : std::string();
}

WebSearch Service::SearchForWeb(std::string keywords, std::int64_t page) {
  using Outcome = WebSearch::Outcome;
  WebSearch search;
  search.Keywords = std::move(keywords);
  search.Page = page;
  // The checks run in this order: blank, then too long in UTF-16 units, then no token at all, as
  // for "!!!", which would match nothing.
  if (Blank(search.Keywords)) {
    search.Result = Outcome::kNoKeywords;
  } else if (Utf16Length(search.Keywords) > kMaxKeywords) {
    search.Result = Outcome::kTooLong;
  } else if (KeywordTokens(search.Keywords).empty()) {
    search.Result = Outcome::kNoWords;
  } else {
    if (page == 1)
      CountSearch();  // a search, not each page of it
    try {
      // A page beyond kMaxPage is not searched; its entries stay empty, so it ends as kNoSuchPage
      // or kNothingFound.
      if (page <= kMaxPage) {
        search.Entries =
            catalogue_.Search(search.Keywords, (page - 1) * kWebResultsPerPage, kWebResultsPerPage);
      }
      // A first page that is not full is every hit there is: no count needed.
      const auto found = static_cast<std::int64_t>(search.Entries.size());
      // With 20 results per page, a first page of 7 gives a total of 7 with no count; otherwise
      // Hits gives the total.
      search.Total = page == 1 && found < kWebResultsPerPage ? found : Hits(search.Keywords);
      // A count kept from before an import may be short of what is shown.
      if (found > 0)
        search.Total = std::max(search.Total, (page - 1) * kWebResultsPerPage + found);
    } catch (const CatalogueError& e) {
      Log(LogLevel::Warning, "web search failed: " + std::string(e.what()));
      search.Result = Outcome::kFailed;
      search.Entries.clear();
      return search;
    }
    // Pages round up and stop at kMaxPage; with 20 per page, 45 hits give 3 pages.
    search.Pages = std::min(kMaxPage, (search.Total + kWebResultsPerPage - 1) / kWebResultsPerPage);
    if (search.Total == 0)
      search.Result = Outcome::kNothingFound;
    else if (search.Entries.empty())
      search.Result = Outcome::kNoSuchPage;
    else
      search.Result = Outcome::kFound;
  }
  return search;
}

// Counts are kept under CountCache::Key of the keywords, so later pages of a search can reuse the
// count of the first.
std::int64_t Service::Hits(const std::string& keywords) {
  const std::string key = CountCache::Key(keywords);
  if (const auto kept = hits_.Find(key))
    return *kept;
  const std::int64_t count = catalogue_.CountMatches(keywords);
  hits_.Keep(key, count);
  return count;
}

// The count is refreshed once kEntryCountAge has passed. The lock is held during the count, so
// concurrent callers wait for one count instead of each making their own. A failure returns
// nothing and clears the kept count, so the next call tries again.
std::optional<std::int64_t> Service::EntryCount() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(entryCountMutex_);
  if (!entryCount_ || now - entryCountTime_ >= kEntryCountAge) {
    try {
      entryCount_ = catalogue_.CountEntries();
      entryCountTime_ = now;
    } catch (const CatalogueError& e) {
      Log(LogLevel::Warning, "counting the entries failed: " + std::string(e.what()));
      entryCount_.reset();
    }
  }
  return entryCount_;
}

// The maps are swapped out under the lock, so counting goes on while the catalogue writes. On an
// error, the counts not yet written go back into the maps, each name new there adds to its day's
// count of names, and the error is passed on.
void Service::FlushCounts() {
  if (!catalogue_.Writable())
    return;  // kept in memory until the end (see DropCounts)
  std::map<std::string, std::int64_t> searches;
  std::map<std::pair<std::string, std::string>, std::int64_t> reports;
  {
    std::lock_guard lock(countMutex_);
    searches.swap(searches_);
    reports.swap(reports_);
    reportNamesPerDay_.clear();
  }
  try {
    // Each count leaves the list once it is written, so that a failure
    // half-way keeps only what was not written.
    while (!searches.empty()) {
      catalogue_.CountSearches(searches.begin()->first, searches.begin()->second);
      searches.erase(searches.begin());
    }
    while (!reports.empty()) {
      const auto& [key, count] = *reports.begin();
      catalogue_.CountUsageReports(key.first, key.second, count);
      reports.erase(reports.begin());
    }
  } catch (...) {
    std::lock_guard lock(countMutex_);
    for (const auto& [day, count] : searches)
      searches_[day] += count;
    for (const auto& [key, count] : reports) {
      auto [at, added] = reports_.emplace(key, 0);
      at->second += count;
      reportNamesPerDay_[key.first] += added ? 1 : 0;
    }
    throw;
  }
  std::lock_guard lock(countMutex_);
  // A flush that worked lets RoomForCount warn again when the maps next fill.
  dropSaid_ = false;
}

// A catalogue error gives the empty answer with status 200; other errors reach Handle and become
// 500.
HttpAnswer Service::AnswerCatalogueSearch(const HttpRequest& request) {
  std::string answer = kEmptyAnswer;
  try {
    answer = CatalogueSearch(request.Body);
  } catch (const CatalogueError& e) {
    // The storage is away (a database restarting): nothing found for now.
    Log(LogLevel::Warning, "search failed: " + std::string(e.what()));
  }
  return HttpAnswer{200, kJson, {}, std::move(answer)};
}

HttpAnswer Service::AnswerUsageReport(const HttpRequest& request) {
  if (!UsageReport(request.Body))
    return Text(400, "not a usage report\n");
  return Text(200, "OK");
}

HttpAnswer Service::AnswerHome(const HttpRequest&) {
  return WebPage(WebHomePage(EntryCount()));
}

HttpAnswer Service::AnswerWebSearch(const HttpRequest& request) {
  return WebPage(WebSearchPage(
      SearchForWeb(request.QueryField(kWebKeywordsKey).value_or(""), WebPageNumber(request))));
}

HttpAnswer Service::AnswerWebLucky(const HttpRequest&) {
  // entries stays empty on a catalogue error, so WebLuckyPage can tell a failure from no entries.
  std::optional<std::vector<Entry>> entries;
  CountSearch();
  try {
    entries = catalogue_.Lucky(std::min(options_.LuckyResults, options_.MaxResults));
  } catch (const CatalogueError& e) {
    Log(LogLevel::Warning, "web lucky search failed: " + std::string(e.what()));
  }
  return WebPage(WebLuckyPage(entries));
}

// Browsers ask for an icon whatever the page says; the page has none, and
// says so without an error in the browser's console.
HttpAnswer Service::AnswerNoIcon(const HttpRequest&) {
  return HttpAnswer{204, "", WebHeaders("public, max-age=86400"), ""};
}

HttpAnswer Service::AnswerWebFile(const HttpRequest& request) {
  const WebFile* file = FindWebFile(request.Path.substr(std::string_view("/static/").size()));
  if (!file)
    return HttpAnswer{404, kPlain, WebHeaders("no-cache"), "no such file\n"};
  // A "v" equal to the file's version lets it be kept a year (31536000 seconds); a missing or
  // other version asks the browser to revalidate.
  const bool current = request.QueryField("v") == file->Version;
  return HttpAnswer{200, std::string(file->Type), WebHeaders(current ? kKeepForGood : "no-cache"),
                    std::string(file->Body)};
}

HttpAnswer Service::AnswerSiteSearch(const HttpRequest& request) {
  const std::string keywords = request.QueryField(wire::kKeywordsKey).value_or("");
  const int page = PageNumber(request);
  std::string text;
  try {
    text = SiteSearch(keywords, page);
  } catch (const CatalogueError& e) {
    Log(LogLevel::Warning, "site search failed: " + std::string(e.what()));
    // On a catalogue error the page still answers, with no results.
    text = SiteSearchPage(keywords, 0, page, {});
  }
  return HttpAnswer{200, kHtml, {}, std::move(text)};
}

HttpAnswer Service::AnswerSiteDetail(const HttpRequest& request) {
  std::string page;
  try {
    // DetailId holds a value here, as the route matched only when it did; an empty page from
    // SiteDetail means no such entry.
    page = SiteDetail(*DetailId(request.Path));
  } catch (const CatalogueError& e) {
    Log(LogLevel::Warning, "detail page failed: " + std::string(e.what()));
  }
  if (page.empty())
    return Text(404, "no such entry\n");
  return HttpAnswer{200, kHtml, {}, std::move(page)};
}

}  // namespace kelvane::server
