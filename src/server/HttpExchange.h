// One HTTP request and its answer as the server's routes see them: plain
// structs that know nothing of the transport, so that the same routes answer
// a TCP connection, a socket handed over by another program, or (later) a
// TLS connection, and can be called directly in tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::server {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method;  // as sent, e.g. "GET"
  std::string Target;  // as sent: the path and the query
  std::string Path;    // the target's path, "%XX" decoded
  HttpFields Query;    // the query's fields in order, "%XX" decoded and "+" read as a blank
  HttpFields Headers;  // in order, names as sent
  std::string Body;

  // The first query field of this name.
  std::optional<std::string> QueryField(std::string_view name) const;
  // The first header of this name (compared without case).
  std::optional<std::string> Header(std::string_view name) const;
};

struct HttpAnswer {
  int Status = 200;
  std::string ContentType;  // none when empty
  HttpFields Headers;       // besides Content-Type and Content-Length
  std::string Body;
};

// The requests of a server, routed to their answers. Both calls may come
// from several threads at once.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // The largest body a request with this method and path may carry; a
  // larger one is answered 413 by the HTTP layer without reading further.
  virtual std::size_t BodyLimit(std::string_view method, std::string_view path) const = 0;
  // The answer to a whole request. An exception that escapes is a fault of
  // the server: the HTTP layer answers 500.
  virtual HttpAnswer Handle(const HttpRequest& request) = 0;
};

// Splits a request target into its decoded path and query fields.
void ReadTarget(std::string_view target, HttpRequest& request);

}  // namespace kelvane::server
