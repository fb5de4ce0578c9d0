#include "CatalogueService.h"

#include <nlohmann/json.hpp>

namespace kelvane::fixtures {

std::string CatalogueJson(const std::vector<CatalogueItem>& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const CatalogueItem& item : items) {
    array.push_back({{"DIT_NAME", item.Name}, {"DIT_ED2K", item.Ed2k}, {"DIT_SIZE", item.Size}});
  }
  return array.dump();
}

CatalogueService::CatalogueService() {
  SetSearchAnswer({200, "[]", "application/json; charset=utf-8"});
  SetUsageAnswer({200, "OK", "text/plain"});
}

void CatalogueService::Serve(const std::string& path, Answer answer) {
  server_.Route(path, [answer](const RecordedRequest&) { return answer; });
}

void CatalogueService::SetSearchAnswer(Answer answer) {
  Serve("/KelvaneSearch", std::move(answer));
}

void CatalogueService::SetUsageAnswer(Answer answer) {
  Serve("/Tongji", std::move(answer));
}

std::vector<RecordedRequest> CatalogueService::SearchRequests() const {
  return server_.RequestsTo("/KelvaneSearch");
}

std::vector<RecordedRequest> CatalogueService::UsageRequests() const {
  return server_.RequestsTo("/Tongji");
}

}  // namespace kelvane::fixtures
