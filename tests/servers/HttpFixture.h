// Local HTTP servers for tests: they run on 127.0.0.1 on a free port, on a
// thread inside the test process, record every request and answer as the
// test configures them. Nothing here touches the outside network.
//
//   fixtures::HttpFixture server;                       // serving at once
//   server.Route("/x", [](const fixtures::RecordedRequest&) {
//     return fixtures::Answer{200, "hello"};
//   });
//   client.Get(server.BaseUrl() + "/x", ...);
//   server.Requests()[0].Header("User-Agent");
//
// CatalogueService (CatalogueService.h) and IndexSite (IndexSite.h) are the
// two ready-made fixtures of the program's services.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::fixtures {

// One request as the server received it.
struct RecordedRequest {
  std::string Method;
  std::string Path;         // without the query
  std::string Query;        // the raw text after "?", empty when none
  std::string ContentType;  // the Content-Type header, empty when none
  std::string Body;         // exactly as received
  // Every header the client sent; names in lower case.
  std::multimap<std::string, std::string> Headers;
  int RemotePort = 0;  // the client's port: equal for requests on one connection

  bool HasHeader(const std::string& name) const;
  // The first value of a header (any letter case), empty when none.
  std::string Header(const std::string& name) const;
  // The value of a query key, as written (not decoded); empty when none.
  std::string QueryValue(const std::string& key) const;
};

// How the server answers one request.
struct Answer {
  Answer() = default;
  Answer(int status, std::string body, std::string contentType = "text/html; charset=utf-8")
      : Status(status), Body(std::move(body)), ContentType(std::move(contentType)) {}

  int Status = 200;
  std::string Body;
  std::string ContentType = "text/html; charset=utf-8";
  // Waited before answering; cut short when the server stops.
  std::chrono::milliseconds Delay{0};
  // When 0 or more: the headers and this many bytes of the body are sent,
  // then the connection is dropped.
  long DropAfter = -1;
  // When above 0: the body is sent one byte at a time with this pause
  // before each, a trickle that never stays silent for long; cut short when
  // the server stops.
  std::chrono::milliseconds TrickleEvery{0};
  // Extra headers, for example "Location" of a redirect.
  std::map<std::string, std::string> Headers;
};

class HttpFixture {
 public:
  using Handler = std::function<Answer(const RecordedRequest&)>;

  // Binds 127.0.0.1 on a free port and serves at once. Paths without a route
  // answer 404.
  HttpFixture();
  // Stops serving; answers still waiting out a delay end at once.
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  // Serves GET and POST requests of exactly `path` with `handler` (any
  // thread may call it, also while serving).
  void Route(const std::string& path, Handler handler);
  // Serves every path that has no route of its own.
  void Fallback(Handler handler);

  int Port() const;
  // "http://127.0.0.1:<port>", no final "/".
  std::string BaseUrl() const;

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An address on 127.0.0.1 where nothing listens (connection refused).
std::string RefusingUrl();

}  // namespace kelvane::fixtures
