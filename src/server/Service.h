// The routes of the server: the catalogue search and the usage report of
// our own service, the index site's search and detail pages, and the search
// page for browsers (WebPages.h), all over one catalogue, behind the
// transport-free HttpHandler (HttpExchange.h).
// Bad input gets a valid answer (an empty result, the nothing-found page,
// 400 or 404), never a 5xx; a fault of the server itself answers 500 and is
// logged once with the path and the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/Catalogue.h"
#include "server/CountCache.h"
#include "server/HttpExchange.h"
#include "server/WebPages.h"

namespace kelvane::server {

struct ServiceOptions {
  std::int64_t MaxResults = 100;   // per catalogue search
  std::int64_t LuckyResults = 20;  // per lucky search (at most MaxResults)
};

// Longest keywords a search takes, in characters; longer ones find nothing.
inline constexpr std::size_t kMaxKeywords = 256;
// Pages of results past this one are not served (nobody reads ten thousand
// pages, and a large offset costs the catalogue a walk).
inline constexpr std::int64_t kMaxPage = 10000;
// How long the front page of the search page shows the same number of
// entries before it counts them again.
inline constexpr std::chrono::seconds kEntryCountAge{10};
// How many keywords' numbers of hits the search page keeps, and for how
// long (see CountCache.h).
inline constexpr std::size_t kCountCacheSize = 1000;
inline constexpr std::chrono::seconds kCountCacheAge{30};
// Largest request body of every search path, whatever its content type; a
// larger one gets 413.
inline constexpr std::size_t kMaxBody = 64 * 1024;
// Largest request body of a path that writes to the catalogue (none yet).
inline constexpr std::size_t kMaxWriteBody = 1024 * 1024;
// Counts (of one day and one application name, or of one day's searches)
// kept in memory while the catalogue cannot be written; more are dropped.
inline constexpr std::size_t kMaxPendingCounts = 10000;

class Service : public HttpHandler {
 public:
  Service(Catalogue& catalogue, ServiceOptions options);
  ~Service() override;

  std::size_t BodyLimit(std::string_view method, std::string_view path) const override;
  HttpAnswer Handle(const HttpRequest& request) override;

  // The answers, without HTTP.
  std::string CatalogueSearch(std::string_view formBody);
  // False when the body is no usage report or its application name is not
  // 1 to 64 bytes of printable UTF-8; nothing is counted then.
  bool UsageReport(std::string_view body);
  std::string SiteSearch(const std::string& keywords, int page);
  // Empty when there is no such entry.
  std::string SiteDetail(std::int64_t id);
  // The search of the search page for browsers (never throws a
  // CatalogueError: a failed catalogue is an outcome of its own).
  WebSearch SearchForWeb(std::string keywords, std::int64_t page);

  // Writes the counts gathered since the last call into the catalogue. A
  // count written is never written again: when a write fails, only the
  // counts not yet written are kept for the next call (and it throws). A
  // read-only catalogue keeps nothing: its counts stay here until the
  // service ends, which drops them with one log line.
  void FlushCounts();

 private:
  struct Route;
  static const std::vector<Route>& Routes();
  HttpAnswer AnswerCatalogueSearch(const HttpRequest& request);
  HttpAnswer AnswerUsageReport(const HttpRequest& request);
  HttpAnswer AnswerHome(const HttpRequest& request);
  HttpAnswer AnswerSiteSearch(const HttpRequest& request);
  HttpAnswer AnswerSiteDetail(const HttpRequest& request);
  HttpAnswer AnswerWebSearch(const HttpRequest& request);
  HttpAnswer AnswerWebLucky(const HttpRequest& request);
  HttpAnswer AnswerWebFile(const HttpRequest& request);
  HttpAnswer AnswerNoIcon(const HttpRequest& request);
  void CountSearch();
  // How many entries match the keywords, kept for a while (hits_).
  std::int64_t Hits(const std::string& keywords);
  // The number of entries, counted at most every kEntryCountAge; nothing
  // when the catalogue cannot count them.
  std::optional<std::int64_t> EntryCount();
  // Under countMutex_.
  void CountReport(const std::string& day, const std::string& appName);
  bool RoomForCount();
  void DropCounts();

  Catalogue& catalogue_;
  const ServiceOptions options_;
  std::mutex countMutex_;
  std::map<std::string, std::int64_t> searches_;
  std::map<std::pair<std::string, std::string>, std::int64_t> reports_;
  std::map<std::string, std::int64_t> reportNamesPerDay_;  // distinct names in reports_
  bool dropSaid_ = false;
  std::mutex entryCountMutex_;
  std::optional<std::int64_t> entryCount_;
  std::chrono::steady_clock::time_point entryCountTime_;
  CountCache hits_{kCountCacheSize, kCountCacheAge};
};

// The application name of a usage report as it is counted: 1 to 64 bytes of
// UTF-8 without control characters or lone surrogates; nothing otherwise.
std::optional<std::string> UsageAppName(std::u16string_view decoded);

// Reads an "application/x-www-form-urlencoded" body into its fields: "%XX"
// decoded, "+" kept as it is (encoded values never hold a blank). The first
// field of a name wins.
std::map<std::string, std::string> ReadFormBody(std::string_view body);

}  // namespace kelvane::server
