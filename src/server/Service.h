// The HTTP side of the server: the catalogue search and the usage report of
// our own service, and the index site's search and detail pages, all over
// one catalogue. Bad input gets a valid answer (an empty result, the
// nothing-found page, 400 or 404), never a 500.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <httplib.h>

#include "server/Catalogue.h"

namespace kelvane::server {

struct ServiceOptions {
  std::int64_t MaxResults = 100;  // per catalogue search
  std::int64_t LuckyResults = 20;  // per lucky search (at most MaxResults)
};

// Longest keywords a search takes, in characters; longer ones find nothing.
inline constexpr std::size_t kMaxKeywords = 256;
// Largest request body; a larger one gets 413.
inline constexpr std::size_t kMaxBody = 64 * 1024;

class Service {
 public:
  Service(Catalogue& catalogue, ServiceOptions options);
  ~Service();

  // Binds the routes and the limits to `server`; the service must outlive it.
  void Attach(httplib::Server& server);

  // The answers, without HTTP.
  std::string CatalogueSearch(std::string_view formBody);
  // False when the body is no usage report.
  bool UsageReport(std::string_view body);
  std::string SiteSearch(const std::string& keywords, int page);
  // Empty when there is no such entry.
  std::string SiteDetail(std::int64_t id);

  // Writes the counts gathered since the last call into the catalogue. A
  // read-only catalogue keeps nothing: its counts stay here until the
  // service ends, which drops them with one line on standard error.
  void FlushCounts();

 private:
  void DropCounts();

  Catalogue& catalogue_;
  const ServiceOptions options_;
  std::mutex countMutex_;
  std::map<std::string, std::int64_t> searches_;
  std::map<std::pair<std::string, std::string>, std::int64_t> reports_;
};

// Reads an "application/x-www-form-urlencoded" body into its fields: "%XX"
// decoded, "+" kept as it is (encoded values never hold a blank). The first
// field of a name wins.
std::map<std::string, std::string> ReadFormBody(std::string_view body);

}  // namespace kelvane::server
