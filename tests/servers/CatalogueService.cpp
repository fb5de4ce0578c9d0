/*
 * Runs the catalogue fixture on one HttpFixture. The constructor installs default answers for the
 * search and usage-report paths, and each setter replaces the route for its path. The request
 * getters filter the fixture's shared request log by those same paths. CatalogueJson writes the
 * search body that tests pass to SetSearchAnswer.
 */
#include "CatalogueService.h"

#include <nlohmann/json.hpp>

#include "wire/CatalogueAnswer.h"
#include "wire/ServiceRequests.h"

namespace kelvane::fixtures {

// Keeps the items' order and writes Size as a JSON string, not a number; an empty list gives "[]".
std::string CatalogueJson(const std::vector<CatalogueItem>& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const CatalogueItem& item : items) {
    nlohmann::json object;
    object[std::string(wire::kNameMember)] = item.Name;
    object[std::string(wire::kEd2kMember)] = item.Ed2k;
    object[std::string(wire::kSizeMember)] = item.Size;
    array.push_back(std::move(object));
  }
  return array.dump();
}

std::string CatalogueService::SearchUrl() const {
  return wire::CatalogueSearchUrl(BaseUrl());
}

std::string CatalogueService::UsageUrl() const {
  return wire::UsageReportUrl(BaseUrl());
}

CatalogueService::CatalogueService() {
  SetSearchAnswer({200, "[]", "application/json; charset=utf-8"});
  SetUsageAnswer({200, "OK", "text/plain"});
}

void CatalogueService::Serve(const std::string& path, Answer answer) {
  // The answer is captured by value and Route replaces any earlier handler for the path, so the
  // last setter call wins.
  server_.Route(path, [answer](const RecordedRequest&) { return answer; });
}

void CatalogueService::SetSearchAnswer(Answer answer) {
  Serve(std::string(wire::kCatalogueSearchPath), std::move(answer));
}

void CatalogueService::SetUsageAnswer(Answer answer) {
  Serve(std::string(wire::kUsageReportPath), std::move(answer));
}

std::vector<RecordedRequest> CatalogueService::SearchRequests() const {
  return server_.RequestsTo(std::string(wire::kCatalogueSearchPath));
}

std::vector<RecordedRequest> CatalogueService::UsageRequests() const {
  return server_.RequestsTo(std::string(wire::kUsageReportPath));
}

}  // namespace kelvane::fixtures
