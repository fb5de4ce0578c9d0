#include "SocketServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

namespace kelvane::fixtures {
namespace {

// How often a waiting thread looks whether the server stops.
constexpr int kPollMilliseconds = 20;

// The value of a header in a request head (name without case), or "".
std::string HeaderValue(const std::string& head, const std::string& name) {
  // Header lines begin after the first CRLF, so the request line is never matched; each pass takes
  // the text up to the next CRLF, or to the end when none follows. A name matches only when the
  // colon sits right after it and the letters agree ignoring case, and leading spaces of the value
  // are dropped. Example: head "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n" with name
  // "Content-Length" finds the colon at 14 and the value at 16, and returns "12".
  size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const size_t start = line + 2;
    const size_t end = head.find("\r\n", start);
    const std::string text = head.substr(start, end - start);
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon == name.size() &&
        strncasecmp(text.c_str(), name.c_str(), name.size()) == 0) {
      const size_t value = text.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : text.substr(value);
    }
    line = end;
  }
  return {};
}

int ConnectLocal(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Shared between the server and every connection thread, each of which holds its own pointer to
// it; the mutex guards both `open` and `workers`. The destructor uses `open` to shut down
// connections still being served, so their blocked reads and writes return at once.
struct SocketServer::State {
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::set<int> open;  // connections being served
  std::vector<std::thread> workers;
};

SocketServer::SocketServer(Handler handler)
    : state_(std::make_shared<State>()), handler_(std::move(handler)) {
  // The zeroed address has port 0, so the kernel picks a free port, which getsockname then reads
  // back into `address`.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Bound and listening before the constructor returns: a client may
  // connect at once, and a stop can never race the start.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is read before close, which could overwrite it.
    const std::string reason = std::strerror(errno);
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
    }
    throw std::runtime_error("fixture server cannot listen: " + reason);
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::make_unique<std::thread>([this] { AcceptLoop(); });
}

// The order matters: the acceptor is joined first so no worker can be added after the swap below,
// and only then is the listening socket closed. Open connections are shut down under the lock, but
// the threads are swapped out and joined outside it, since each finishing worker takes the same
// mutex to erase its descriptor and could not end while the destructor held it.
SocketServer::~SocketServer() {
  state_->stopping = true;
  acceptor_->join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const int fd : state_->open) {
      ::shutdown(fd, SHUT_RDWR);
    }
    workers.swap(state_->workers);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
}

std::string SocketServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void SocketServer::AcceptLoop() {
  while (!state_->stopping) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMilliseconds) <= 0) {
      continue;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Insert and thread start happen under one lock, so a worker cannot erase its descriptor
    // before it is recorded. Each worker also closes its descriptor while holding the lock, so the
    // destructor never shuts down a number that was already closed and reused.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open.insert(fd);
    state_->workers.emplace_back([this, fd, state = state_] {
      Connection connection(fd, state->stopping);
      handler_(connection);
      std::lock_guard<std::mutex> done(state->mutex);
      state->open.erase(fd);
      ::close(fd);
    });
  }
}

// Polls in 20 ms slices so the stopping flag is rechecked; a timeout or EINTR loops again. It is
// also true when poll reports hangup or error, which the caller's recv then turns into a zero or
// negative result.
bool SocketServer::Connection::WaitReadable(int fd) {
  while (!stopping_) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kPollMilliseconds);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
  return false;
}

// pending_ keeps whatever arrived past the current request, so a second request on the same
// connection is read from it first. Example: "...Content-Length: 3\r\n\r\nabcGET " gives the body
// "abc" and leaves "GET " for the next call. Without Content-Length the body is empty.
bool SocketServer::Connection::ReadRequest(std::string& head, std::string& body) {
  // Adds what arrives next to pending_; false once the peer is gone.
  auto readMore = [this] {
    char buffer[4096];
    if (!WaitReadable(fd_))
      return false;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0)
      return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore())
      return false;
  }
  head = pending_.substr(0, end + 4);
  pending_.erase(0, end + 4);
  const std::string length = HeaderValue(head, "Content-Length");
  const size_t wanted = length.empty() ? 0 : std::stoul(length);
  while (pending_.size() < wanted) {
    if (!readMore())
      return false;
  }
  body = pending_.substr(0, wanted);
  pending_.erase(0, wanted);
  return true;
}

bool SocketServer::Connection::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !stopping_) {
    // Partial sends are continued from `done`; MSG_NOSIGNAL turns a closed peer into an error
    // result instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // A stop before the last byte leaves `done` short, so the result is false.
  return done == bytes.size();
}

bool SocketServer::Connection::Sleep(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    // Each slice is at most 20 ms and never runs past `until`; a 50 ms sleep runs as 20, 20 and
    // about 10 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(kPollMilliseconds), until - std::chrono::steady_clock::now()));
  }
  return !stopping_;
}

// True when `from` ends (recv gives zero or an error); false when the server stops or writing to
// the client fails.
bool SocketServer::Connection::RelayFrom(int from) {
  char buffer[16384];
  while (WaitReadable(from)) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return true;
    }
    if (!Write(std::string(buffer, static_cast<size_t>(n)))) {
      return false;
    }
  }
  return false;
}

// requests_ is declared before server_, so it exists when this lambda copies the pointer, and the
// copy keeps the counter alive on connection threads. Each request on the connection gets the
// header at once, then the body in chunks, each after a Sleep of Interval. Example {20, 100ms, 1}:
// twenty one-byte writes, the last about 2 s after the header; a stop ends the handler at the next
// sleep or write.
TrickleServer::TrickleServer(Trickle trickle)
    : server_([trickle, requests = requests_](SocketServer::Connection& connection) {
        std::string head;
        std::string body;
        while (connection.ReadRequest(head, body)) {
          ++*requests;
          if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(trickle.Bytes) + "\r\n\r\n")) {
            return;
          }
          for (size_t sent = 0; sent < trickle.Bytes;) {
            // The last chunk is shortened: Bytes 10 with Chunk 4 sends 4, 4 and 2.
            const size_t chunk = std::min(trickle.Chunk, trickle.Bytes - sent);
            if (!connection.Sleep(trickle.Interval) || !connection.Write(std::string(chunk, 'x'))) {
              return;
            }
            sent += chunk;
          }
        }
      }) {}

// log_ is likewise initialized before server_ by declaration order. One request is served per
// connection, and every request line is logged, including those later refused.
ForwardingProxy::ForwardingProxy()
    : server_([log = log_](SocketServer::Connection& connection) {
        std::string head;
        std::string body;
        if (!connection.ReadRequest(head, body)) {
          return;
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        {
          std::lock_guard<std::mutex> lock(log->mutex);
          log->lines.push_back(line);
        }
        // "METHOD http://127.0.0.1:PORT/path HTTP/1.1"
        const std::string prefix = "http://127.0.0.1:";
        const size_t space = line.find(' ');
        const size_t target = space == std::string::npos ? space : space + 1;
        if (target == std::string::npos || line.compare(target, prefix.size(), prefix) != 0) {
          connection.Write(
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          return;
        }
        const size_t portStart = target + prefix.size();
        const size_t pathStart = line.find('/', portStart);
        const size_t versionStart = line.rfind(' ');
        const int port = std::stoi(line.substr(portStart, pathStart - portStart));
        const std::string originLine = line.substr(0, target) +
                                       line.substr(pathStart, versionStart - pathStart) +
                                       line.substr(versionStart);
        // The other headers go on as they came, less the proxy's own; the
        // target closes the connection after its answer.
        std::string rest;
        // Starts after the request line; the blank line that ends the head yields an empty header
        // and is skipped.
        for (size_t at = head.find("\r\n") + 2; at < head.size();) {
          const size_t end = head.find("\r\n", at);
          const std::string header = head.substr(at, end - at);
          at = end + 2;
          if (header.empty() || strncasecmp(header.c_str(), "Proxy-Connection:", 17) == 0 ||
              strncasecmp(header.c_str(), "Connection:", 11) == 0) {
            continue;
          }
          rest += header + "\r\n";
        }
        const int upstream = ConnectLocal(port);
        if (upstream < 0) {
          connection.Write(
              "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          return;
        }
        // "Connection: close" makes the target end its connection after the answer, and that end
        // is what lets RelayFrom return.
        const std::string request = originLine + "\r\n" + rest + "Connection: close\r\n\r\n" + body;
        bool sent = true;
        // Sends in a loop since send may take only part; a failed send skips the relay.
        for (size_t done = 0; done < request.size() && sent;) {
          const ssize_t n =
              ::send(upstream, request.data() + done, request.size() - done, MSG_NOSIGNAL);
          sent = n > 0;
          done += sent ? static_cast<size_t>(n) : 0;
        }
        if (sent) {
          connection.RelayFrom(upstream);
        }
        ::close(upstream);
      }) {}

// Returns a copy taken under the lock, since connection threads append while tests read.
std::vector<std::string> ForwardingProxy::Requests() const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_->lines;
}

}  // namespace kelvane::fixtures
