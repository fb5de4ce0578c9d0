// The HTTP/1.1 server of kelvane-server, event-driven (Boost.Asio and
// Boost.Beast behind this header), built for clients that are slow, greedy
// or hostile:
//  - connections cost a socket and a small buffer, never a thread: the
//    handler (the routes) runs on a small pool only once a whole request
//    has arrived, so slow or idle clients cannot take the threads that
//    answer searches;
//  - a request's head must arrive within HeadTime and its body within
//    BodyTime, both counted from the connection's start or the end of the
//    previous answer on it (a trickle of bytes does not extend them);
//  - request line and headers above MaxHead get 431, a body above the
//    route's limit 413 (announced or chunked), without reading further; the
//    connection is then closed gently enough for the client to read it;
//  - at most MaxConnectionsPerAddress connections per client address;
//  - keep-alive, pipelined requests answered in order; no Range support.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/HttpExchange.h"

namespace kelvane::server {

struct HttpLimits {
  std::chrono::milliseconds HeadTime{10'000};
  std::chrono::milliseconds BodyTime{30'000};
  // For writing one answer to a client that reads slowly.
  std::chrono::milliseconds WriteTime{30'000};
  // Request line and headers together.
  std::size_t MaxHead = 16 * 1024;
  int MaxConnectionsPerAddress = 64;
  // All connections together; 0: as many as the descriptor limit allows.
  int MaxConnections = 0;
  // The threads that run the handler (searches block on the storage).
  int HandlerThreads = 8;
};

// The address cannot be listened on (taken, not ours, not an address).
class HttpListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpServer {
 public:
  // `handler` must outlive the server.
  HttpServer(HttpHandler& handler, HttpLimits limits);
  // Stops, cutting open requests, and waits for the threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `host` (an IPv4 or IPv6 address, or a name of this machine)
  // and `port` (0: a free one)
  // with the system's longest backlog; gives the port. Throws
  // HttpListenError.
  int Listen(const std::string& host, int port);

  // Serves one already-connected stream socket (TCP, or one end of an
  // AF_UNIX socketpair), which the server takes over: the same parsing,
  // limits and answers as a connection it accepted, until the peer closes
  // it. Counts against no address.
  void Adopt(int fd);

  // Starts the threads; returns at once.
  void Start();
  // Asks the server to stop, from any thread and at any moment (also before
  // Start): listening ends and open connections are cut.
  void Stop();
  // Blocks until Stop has been called and the threads have ended (a
  // handler that runs is finished first).
  void Wait();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::server
