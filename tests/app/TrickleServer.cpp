/*
 * Serves a loopback HTTP endpoint from its own thread: each GET or POST goes to the route, which
 * either gives a body sent at once or leaves the request to trickle as a chunked response writing
 * one space per interval. Impl holds the server, thread, port and a stopping flag that the
 * destructor sets under the mutex and broadcasts, so every waiting trickle wakes before the server
 * stops and the thread is joined.
 */
#include "TrickleServer.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvane::testing {

struct TrickleServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;

  // False once the server stops.
  bool Wait(std::chrono::milliseconds interval) {
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for with a predicate returns the predicate's result, so a stop set before or during the
    // wait gives false at once; a full interval without a stop gives true.
    return !stopping_changed.wait_for(lock, interval, [this] { return stopping; });
  }
};

TrickleServer::TrickleServer(Route route, std::chrono::milliseconds interval)
    : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  // Capturing impl and this by reference holds because the destructor joins the server thread
  // before impl_ and the counters go away.
  auto serve = [this, &impl, route, interval](const httplib::Request& request,
                                              httplib::Response& response) {
    // request.params is a multimap, and emplace keeps the first value of a repeated key, so
    // ?a=1&a=2 reaches the route as a=1.
    std::map<std::string, std::string> query;
    for (const auto& [key, value] : request.params) {
      query.emplace(key, value);
    }
    if (std::optional<std::string> body = route(request.path, query)) {
      response.set_content(*body, "text/html; charset=utf-8");
      return;
    }
    ++started_;
    // Chunked, so that the body has no end the client could wait for.
    response.set_chunked_content_provider(
        "text/html; charset=utf-8", [this, &impl, interval](size_t, httplib::DataSink& sink) {
          // Waiting comes first, so each byte follows a full interval; a stop, a client that has
          // gone or a failed write ends the provider and counts the trickle as dropped.
          if (!impl.Wait(interval) || !sink.is_writable() || !sink.write(" ", 1)) {
            ++dropped_;
            return false;
          }
          return true;
        });
  };
  impl.server.Get(".*", serve);
  impl.server.Post(".*", serve);
  impl.server.set_tcp_nodelay(true);
  // A result of zero or below means no port could be bound.
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) {
    throw std::runtime_error("trickle server cannot bind 127.0.0.1");
  }
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // Listening before anyone is told the address, so that a stop always finds
  // the server running.
  for (int i = 0; !impl.server.is_running(); ++i) {
    if (i == 5000) {
      throw std::runtime_error("trickle server does not listen");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TrickleServer::~TrickleServer() {
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  // The flag is set and broadcast before stop, so trickle providers stop waiting and let their
  // connections close.
  impl_->server.stop();
  impl_->thread.join();
}

std::string TrickleServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

}  // namespace kelvane::testing
