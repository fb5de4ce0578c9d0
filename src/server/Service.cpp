#include "server/Service.h"

#include <charconv>
#include <cstdio>

#include "server/SitePages.h"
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
constexpr const char* kEmptyAnswer = "[]";
// Pages past this one are not served (nobody reads ten thousand pages, and
// a large offset costs the catalogue a walk).
constexpr int kMaxPage = 10000;

std::vector<CatalogueEntry> AnswerEntries(const std::vector<Entry>& entries) {
  std::vector<CatalogueEntry> answer;
  answer.reserve(entries.size());
  for (const Entry& entry : entries)
    answer.push_back(CatalogueEntry{entry.Name, entry.Link, entry.Size});
  return answer;
}

int PageNumber(const httplib::Request& request) {
  const std::string key(wire::kPageKey);
  if (!request.has_param(key))
    return 1;  // the count request shows the first page
  const std::string text = request.get_param_value(key);
  int page = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), page);
  if (read.ec != std::errc() || page < 1)
    return 1;
  return page;
}

}  // namespace

std::map<std::string, std::string> ReadFormBody(std::string_view body) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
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

Service::~Service() {
  if (!catalogue_.Writable()) {
    DropCounts();
    return;
  }
  try {
    FlushCounts();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane-server: counts not saved: %s\n", e.what());
  }
}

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
    std::fprintf(stderr,
                 "kelvane-server: the catalogue is read-only: %lld searches and %lld usage reports "
                 "counted since the start are not kept\n",
                 static_cast<long long>(searches), static_cast<long long>(reports));
  }
}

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
  {
    std::lock_guard lock(countMutex_);
    ++searches_[Today()];
  }
  const std::string text = ToUtf8(*keywords);
  const bool lucky = text.find_first_not_of(" \t\r\n") == std::string::npos;
  const auto entries = lucky
                           ? catalogue_.Lucky(std::min(options_.LuckyResults, options_.MaxResults))
                           : catalogue_.Search(text, 0, options_.MaxResults);
  return WriteCatalogueAnswer(AnswerEntries(entries));
}

bool Service::UsageReport(std::string_view body) {
  const auto report = wire::ReadUsageReport(body);
  if (!report)
    return false;
  std::lock_guard lock(countMutex_);
  ++reports_[{Today(), ToUtf8(report->AppName)}];
  return true;
}

std::string Service::SiteSearch(const std::string& keywords, int page) {
  if (FromUtf8(keywords).size() > kMaxKeywords || page > kMaxPage)
    return SiteSearchPage(keywords, 0, page, {});
  const std::int64_t total = catalogue_.CountMatches(keywords);
  std::vector<Entry> results;
  if (total > 0) {
    results = catalogue_.Search(keywords, std::int64_t{page - 1} * wire::kResultsPerPage,
                                wire::kResultsPerPage);
  }
  return SiteSearchPage(keywords, total, page, results);
}

std::string Service::SiteDetail(std::int64_t id) {
  const auto entry = catalogue_.ById(id);
  return entry ? SiteDetailPage(*entry) : std::string();
}

void Service::FlushCounts() {
  if (!catalogue_.Writable())
    return;  // kept in memory until the end (see DropCounts)
  std::map<std::string, std::int64_t> searches;
  std::map<std::pair<std::string, std::string>, std::int64_t> reports;
  {
    std::lock_guard lock(countMutex_);
    searches.swap(searches_);
    reports.swap(reports_);
  }
  try {
    for (const auto& [day, count] : searches)
      catalogue_.CountSearches(day, count);
    for (const auto& [key, count] : reports)
      catalogue_.CountUsageReports(key.first, key.second, count);
  } catch (...) {
    // Keep them for the next try.
    std::lock_guard lock(countMutex_);
    for (const auto& [day, count] : searches)
      searches_[day] += count;
    for (const auto& [key, count] : reports)
      reports_[key] += count;
    throw;
  }
}

void Service::Attach(httplib::Server& server) {
  server.set_payload_max_length(kMaxBody);
  server.Post(std::string(wire::kCatalogueSearchPath),
              [this](const httplib::Request& request, httplib::Response& response) {
                std::string answer = kEmptyAnswer;
                try {
                  answer = CatalogueSearch(request.body);
                } catch (const std::exception& e) {
                  std::fprintf(stderr, "kelvane-server: search failed: %s\n", e.what());
                }
                response.set_content(answer, kJson);
              });
  server.Post(std::string(wire::kUsageReportPath),
              [this](const httplib::Request& request, httplib::Response& response) {
                if (UsageReport(request.body)) {
                  response.set_content("OK", kPlain);
                } else {
                  response.status = 400;
                  response.set_content("not a usage report\n", kPlain);
                }
              });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(SiteHomePage(), kHtml);
  });
  server.Get("/" + std::string(wire::kSearchPage), [this](const httplib::Request& request,
                                                          httplib::Response& response) {
    const std::string keywords = request.get_param_value(std::string(wire::kKeywordsKey));
    const int page = PageNumber(request);
    std::string page_text;
    try {
      page_text = SiteSearch(keywords, page);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kelvane-server: site search failed: %s\n", e.what());
      page_text = SiteSearchPage(keywords, 0, page, {});
    }
    response.set_content(page_text, kHtml);
  });
  server.Get(R"(/r/(\d{1,18})\.html)",
             [this](const httplib::Request& request, httplib::Response& response) {
               const std::string text = request.matches[1];
               std::int64_t id = 0;
               std::from_chars(text.data(), text.data() + text.size(), id);
               std::string page;
               try {
                 page = SiteDetail(id);
               } catch (const std::exception& e) {
                 std::fprintf(stderr, "kelvane-server: detail page failed: %s\n", e.what());
               }
               if (page.empty()) {
                 response.status = 404;
                 response.set_content("no such entry\n", kPlain);
                 return;
               }
               response.set_content(page, kHtml);
             });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 400;
        response.set_content("bad request\n", kPlain);
      });
}

}  // namespace kelvane::server
