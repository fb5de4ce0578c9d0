#include "HttpFixture.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvane::fixtures {
namespace {

std::string Lower(std::string text) {
  // Converts through unsigned char so bytes above 127 reach std::tolower as valid values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Headers the server library adds to a request on its own.
bool IsServerNote(const std::string& lowerName) {
  return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
         lowerName == "local_port";
}

}  // namespace

bool RecordedRequest::HasHeader(const std::string& name) const {
  // Record stores names lower-cased, so lowering the argument makes the lookup case-insensitive.
  return Headers.count(Lower(name)) != 0;
}

std::string RecordedRequest::Header(const std::string& name) const {
  const auto it = Headers.find(Lower(name));
  return it == Headers.end() ? std::string() : it->second;
}

std::string RecordedRequest::QueryValue(const std::string& key) const {
  size_t start = 0;
  // The <= lets an empty query or a trailing '&' yield one empty item, and start passes the size
  // after the last item to end the loop. For "a=1&b", key "b" has no '=' and gives an empty value;
  // the first matching item wins.
  while (start <= Query.size()) {
    const size_t end = std::min(Query.find('&', start), Query.size());
    const std::string item = Query.substr(start, end - start);
    const size_t eq = item.find('=');
    if (item.substr(0, eq) == key) {
      return eq == std::string::npos ? std::string() : item.substr(eq + 1);
    }
    start = end + 1;
  }
  return {};
}

struct HttpFixture::Impl {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> served{false};  // the serving thread's accept loop has ended
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  Handler fallback;
  std::vector<RecordedRequest> requests;

  RecordedRequest Record(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.Method = request.method;
    // Splits at the first '?': "/s.php?page=2" gives Path "/s.php" and Query "page=2"; the copy is
    // logged under the mutex and returned for the handler.
    const size_t question = request.target.find('?');
    recorded.Path = request.target.substr(0, question);
    if (question != std::string::npos) {
      recorded.Query = request.target.substr(question + 1);
    }
    recorded.Body = request.body;
    recorded.RemotePort = request.remote_port;
    for (const auto& [name, value] : request.headers) {
      const std::string lower = Lower(name);
      if (!IsServerNote(lower)) {
        recorded.Headers.emplace(lower, value);
      }
    }
    recorded.ContentType = recorded.Header("Content-Type");
    std::lock_guard<std::mutex> guard(mutex);
    requests.push_back(recorded);
    return recorded;
  }

  // False when the server stopped during the wait.
  bool Wait(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate form returns true once stopping is set, so a full wait gives true and a stop
    // gives false; a stop raised before the call ends it at once.
    return !stopping_changed.wait_for(lock, delay, [this] { return stopping; });
  }

  void Serve(const httplib::Request& request, httplib::Response& response) {
    const RecordedRequest recorded = Record(request);
    // The handler is copied under the lock and called outside it, so a handler may take its own
    // locks or call Route without blocking on this mutex.
    Handler handler;
    {
      std::lock_guard<std::mutex> guard(mutex);
      const auto it = routes.find(recorded.Path);
      handler = it != routes.end() ? it->second : fallback;
    }
    const Answer answer = handler ? handler(recorded) : Answer{404, "not found"};
    // A delay cut short by the destructor answers 503 with an empty body instead of the configured
    // answer.
    if (answer.Delay.count() > 0 && !Wait(answer.Delay)) {
      response.status = 503;
      return;
    }
    response.status = answer.Status;
    for (const auto& [name, value] : answer.Headers) {
      response.set_header(name, value);
    }
    // Trickle is checked before DropAfter. The provider is called again with the advanced offset
    // after each one-byte write; it returns false once the body is sent or a pause is cut short,
    // ending the response.
    if (answer.TrickleEvery.count() > 0) {
      auto body = std::make_shared<std::string>(answer.Body);
      response.set_content_provider(body->size(), answer.ContentType,
                                    [this, body, pause = answer.TrickleEvery](
                                        size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset >= body->size() || !Wait(pause))
                                        return false;
                                      sink.write(body->data() + offset, 1);
                                      return true;
                                    });
      return;
    }
    if (answer.DropAfter < 0) {
      response.set_content(answer.Body, answer.ContentType);
      return;
    }
    // Announce the whole body, send part of it, then give up: the client
    // sees the connection close in the middle of the answer.
    const auto limit = static_cast<size_t>(answer.DropAfter);
    auto body = std::make_shared<std::string>(answer.Body);
    // Content-Length is one more than the body, so even a DropAfter at or past the body size
    // leaves the answer short. For a 6-byte body and DropAfter 3: length 7, the first call writes
    // 3 bytes, the next sees offset 3 and returns false.
    response.set_content_provider(body->size() + 1, answer.ContentType,
                                  [body, limit](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset >= limit || offset >= body->size()) {
                                      return false;
                                    }
                                    const size_t length = std::min(limit, body->size()) - offset;
                                    sink.write(body->data() + offset, length);
                                    return true;
                                  });
  }
};

HttpFixture::HttpFixture() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  // impl is held by reference; the unique_ptr keeps it at one address, and the destructor joins
  // the thread before it goes.
  auto serve = [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.Serve(request, response);
  };
  impl.server.Get(".*", serve);
  impl.server.Post(".*", serve);
  impl.server.set_keep_alive_timeout(1);
  impl.server.set_tcp_nodelay(true);
  // bind_to_any_port picks a free port and returns it; a result at or below 0 means binding
  // failed.
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) {
    throw std::runtime_error("fixture server cannot bind 127.0.0.1");
  }
  impl.thread = std::thread([&impl] {
    impl.server.listen_after_bind();
    // Also set when listening fails at once, so the wait below still ends.
    impl.served = true;
  });
  // The socket listens from the bind on, so a client may connect at once;
  // but the server library's stop() does nothing until its accept loop
  // runs, and a stop that comes earlier would leave that loop waiting for
  // ever. So the fixture is handed out only once the loop runs.
  while (!impl.server.is_running() && !impl.served) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

HttpFixture::~HttpFixture() {
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    // Set under the mutex before the notify, so a Wait that checks its predicate afterwards sees
    // it.
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  // The accept loop runs (see the constructor), so the stop reaches it.
  impl_->server.stop();
  impl_->thread.join();
}

void HttpFixture::Route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

void HttpFixture::Fallback(Handler handler) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->fallback = std::move(handler);
}

int HttpFixture::Port() const {
  return impl_->port;
}

std::string HttpFixture::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(Port());
}

std::vector<RecordedRequest> HttpFixture::Requests() const {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> HttpFixture::RequestsTo(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  // Filters a copy taken under the lock; requests arriving meanwhile are not in it.
  for (const RecordedRequest& request : Requests()) {
    if (request.Path == path) {
      matching.push_back(request);
    }
  }
  return matching;
}

void HttpFixture::ClearRequests() {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->requests.clear();
}

std::string RefusingUrl() {
  // Bind a free port and close it again: nothing listens there afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    throw std::runtime_error("no socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then reads which one.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace kelvane::fixtures
