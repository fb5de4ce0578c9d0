/*
 * Registers the demo routes on an httplib server. A catalogue search decodes its two form fields
 * and answers with sample JSON, a usage report is always answered "OK", and the index site serves
 * its home, search and detail pages. Every handler captures the DemoSamples by reference, so the
 * samples must outlive the server. Search pages also take the page number and the host the client
 * used, and detail pages take a numeric id from the path.
 */
#include "DemoServer.h"

#include <charconv>
#include <string>

#include "DemoSite.h"
#include "support/CodePage.h"
#include "wire/CatalogueAnswer.h"
#include "wire/Crypto.h"
#include "wire/IndexSite.h"
#include "wire/ServiceRequests.h"

namespace kelvane::demo {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// The address the client reached us under, so that detail links work from
// wherever the site was asked (127.0.0.1, localhost, a forwarded port).
std::string SiteRoot(const httplib::Request& request) {
  std::string host = request.get_header_value("Host");
  if (host.empty())
    host = "127.0.0.1";
  return "http://" + host + "/";
}

// Text that is not a number gives 0. from_chars stops at the first non-digit, so "3x" gives 3, and
// a value too large for int gives 0.
int PageNumber(const httplib::Request& request) {
  const std::string key(wire::kPageKey);
  if (!request.has_param(key))
    return 1;  // the count request shows the first page
  const std::string text = request.get_param_value(key);
  int page = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), page);
  return result.ec == std::errc() ? page : 0;
}

void CatalogueSearch(const DemoSamples& samples, const httplib::Request& request,
                     httplib::Response& response) {
  const auto type = DecodeField(request.get_param_value(std::string(wire::kGetTypeField)));
  const auto keywords = DecodeField(request.get_param_value(std::string(wire::kKeywordsField)));
  // If either field fails to decode, the answer is 400 and no search runs.
  if (!type || !keywords) {
    response.status = 400;
    response.set_content("bad field encoding\n", "text/plain; charset=utf-8");
    return;
  }
  // Only the search by keywords (type "1") is known; other types find nothing.
  const auto answer = *type == wire::kSearchByKeywords ? samples.CatalogueAnswer(ToUtf8(*keywords))
                                                       : nlohmann::ordered_json::array();
  // The matching items go out as compact JSON, exactly as they were read from catalogue.json.
  response.set_content(answer.dump(), "application/json; charset=utf-8");
}

void SiteSearch(const DemoSamples& samples, const httplib::Request& request,
                httplib::Response& response) {
  // httplib has already URL-decoded the query value, so the keywords reach FindOnSite as UTF-8
  // text.
  const std::string keywords = request.get_param_value(std::string(wire::kKeywordsKey));
  const auto found = samples.FindOnSite(keywords);
  response.set_content(SiteSearchPage(keywords, found, PageNumber(request), SiteRoot(request)),
                       kHtml);
}

void SiteDetail(const DemoSamples& samples, const httplib::Request& request,
                httplib::Response& response) {
  // The route admits only one to six digits, so the id always parses and fits an int. Id 0 still
  // ends in 404 through SiteResourceById.
  const std::string text = request.matches[1];
  int id = 0;
  std::from_chars(text.data(), text.data() + text.size(), id);
  const SiteResource* resource = samples.SiteResourceById(id);
  if (resource == nullptr) {
    response.status = 404;
    return;
  }
  response.set_content(SiteDetailPage(*resource), kHtml);
}

}  // namespace

void AddDemoRoutes(httplib::Server& server, const DemoSamples& samples) {
  // The POST routes serve the program's own requests, and the GET routes imitate the index site.
  server.Post(std::string(wire::kCatalogueSearchPath),
              [&samples](const auto& request, auto& response) {
                CatalogueSearch(samples, request, response);
              });
  server.Post(std::string(wire::kUsageReportPath),
              [](const httplib::Request&, httplib::Response& response) {
                response.set_content("OK", "text/plain; charset=utf-8");
              });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(SiteHomePage(), kHtml);
  });
  server.Get("/" + std::string(wire::kSearchPage), [&samples](const auto& request, auto& response) {
    SiteSearch(samples, request, response);
  });
  // Detail pages live at "/r/<id>.html"; the capture group feeds request.matches[1] in SiteDetail.
  server.Get(R"(/r/(\d{1,6})\.html)", [&samples](const auto& request, auto& response) {
    SiteDetail(samples, request, response);
  });
}

}  // namespace kelvane::demo
