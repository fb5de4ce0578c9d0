// Small HTTP fixtures written on plain sockets, for what a ready-made server
// cannot do: answer a byte at a time, or forward requests as a proxy. Like
// the other fixtures they listen on 127.0.0.1 only, are listening once
// constructed, and stop at once when destroyed, whatever they are doing.
//
//   fixtures::TrickleServer slow({20, 100ms, 1});   // 20 bytes, one a 100 ms
//   client.Get(slow.BaseUrl() + "/any", ...);
//
//   fixtures::ForwardingProxy proxy;                 // http_proxy=proxy.Url()
//   proxy.Requests();                                // what went through it
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::fixtures {

// A server on 127.0.0.1 that hands each connection to `handler` on a thread
// of its own. The handler reads and writes through the Connection, whose
// calls fail (return false) once the server stops.
class SocketServer {
 public:
  class Connection;
  using Handler = std::function<void(Connection&)>;

  explicit SocketServer(Handler handler);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>", no final "/".
  std::string BaseUrl() const;

 private:
  struct State;
  void AcceptLoop();

  std::shared_ptr<State> state_;
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::unique_ptr<std::thread> acceptor_;
};

class SocketServer::Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Reads one request head (through the blank line) and its body when it
  // has a Content-Length. False when the peer or the server ends first.
  bool ReadRequest(std::string& head, std::string& body);
  bool Write(const std::string& bytes);
  // Waits `time` unless the server stops first; false when it stops.
  bool Sleep(std::chrono::milliseconds time);
  // Copies what `from` sends until it closes; false when the server stops.
  bool RelayFrom(int from);

  bool Stopping() const { return stopping_.load(); }

 private:
  bool WaitReadable(int fd);

  int fd_;
  const std::atomic<bool>& stopping_;
  std::string pending_;  // read past the last request
};

// Answers every request with status 200 and a body of `Bytes` bytes "x",
// written `Chunk` bytes at a time with `Interval` between the writes.
struct Trickle {
  std::size_t Bytes = 100;
  std::chrono::milliseconds Interval{100};
  std::size_t Chunk = 1;
};

class TrickleServer {
 public:
  explicit TrickleServer(Trickle trickle);

  std::string BaseUrl() const { return server_.BaseUrl(); }
  // The requests received so far.
  int Requests() const { return requests_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> requests_ = std::make_shared<std::atomic<int>>(0);
  SocketServer server_;
};

// An HTTP proxy for plain http requests to 127.0.0.1 (anything else is
// refused with 403, so nothing leaves the machine): each request is sent on
// to its target in origin form on a connection of its own, and the answer
// is copied back.
class ForwardingProxy {
 public:
  ForwardingProxy();

  // "http://127.0.0.1:<port>", the value for http_proxy.
  std::string Url() const { return server_.BaseUrl(); }
  // The request lines received, as the client wrote them
  // (e.g. "GET http://127.0.0.1:4711/s.php?w=x HTTP/1.1").
  std::vector<std::string> Requests() const;

 private:
  struct Log {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  SocketServer server_;
};

}  // namespace kelvane::fixtures
