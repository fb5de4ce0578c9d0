// A local stand-in for our own search service: "/KelvaneSearch" (catalogue
// search) and "/Tongji" (usage report). Every request is recorded with its
// method, path, headers, content type and exact body.
//
//   fixtures::CatalogueService service;
//   setenv("KELVANE_SERVICE_URL", service.BaseUrl().c_str(), 1);
//   service.SetSearchAnswer({200, fixtures::CatalogueJson({{"名字", "ed2k://|file|x|1|A|/",
//   "1536"}})});
//   ... run a search ...
//   service.SearchRequests()[0].Body == "GetType=%3D%3DMQ&Value1=JjYW"
//
// Answers can fail: any status, a delay (Answer::Delay) or a connection
// dropped in the middle of the body (Answer::DropAfter).
#pragma once

#include <string>
#include <vector>

#include "HttpFixture.h"

namespace kelvane::fixtures {

// One resource of a catalogue answer; the texts are UTF-8.
struct CatalogueItem {
  std::string Name;
  std::string Ed2k;
  std::string Size;  // decimal bytes, sent as a JSON string
};

// A JSON array of objects with the members "DIT_NAME", "DIT_ED2K" and
// "DIT_SIZE", in the order given.
std::string CatalogueJson(const std::vector<CatalogueItem>& items);

class CatalogueService {
 public:
  // Answers "[]" to searches and "OK" to usage reports until told otherwise.
  CatalogueService();

  // The service base for KELVANE_SERVICE_URL: "http://127.0.0.1:<port>".
  std::string BaseUrl() const { return server_.BaseUrl(); }
  std::string SearchUrl() const;
  std::string UsageUrl() const;

  void SetSearchAnswer(Answer answer);
  void SetUsageAnswer(Answer answer);

  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  std::vector<RecordedRequest> SearchRequests() const;
  std::vector<RecordedRequest> UsageRequests() const;

  HttpFixture& Server() { return server_; }

 private:
  void Serve(const std::string& path, Answer answer);

  HttpFixture server_;
};

}  // namespace kelvane::fixtures
