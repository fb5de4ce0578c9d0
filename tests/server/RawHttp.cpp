/*
 * Writes and reads HTTP by hand over one TCP socket. Send pushes bytes exactly as given, and Read
 * calls Fill to pull data into pending_ until a whole answer (the head plus Content-Length bytes)
 * is there. Read leaves any surplus in pending_ for the next Read, which is how pipelined answers
 * come apart, and one deadline covers every Fill within a Read. The free functions build the
 * request text that tests send.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/CodePage.h"
#include "support/HttpClient.h"
#include "wire/ServiceRequests.h"

namespace kelvane::server::testing {

using Clock = std::chrono::steady_clock;

RawConnection::RawConnection(int port) {
  // On any failure fd_ ends at -1, which Open() reports.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection RawConnection::Adopt(int fd) {
  RawConnection connection;
  connection.fd_ = fd;
  return connection;
}

RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
  // The moved-from object no longer closes the socket.
  other.fd_ = -1;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0)
    close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer produce an error here instead of a SIGPIPE that would end
    // the test process.
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void RawConnection::ShutdownSend() {
  // A half-close: the peer sees the end of input, while answers can still be read.
  shutdown(fd_, SHUT_WR);
}

bool RawConnection::Fill(Clock::time_point until) {
  // These are the milliseconds left before the deadline; less than 1 ms truncates to 0 and counts
  // as timed out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd wait{fd_, POLLIN, 0};
  if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
    return false;
  char bytes[65536];
  const ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
  if (got <= 0)
    return false;
  pending_.append(bytes, static_cast<size_t>(got));
  return true;
}

std::optional<RawAnswer> RawConnection::Read(std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  size_t headEnd;
  while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(until))
      return std::nullopt;
  }
  RawAnswer answer;
  answer.Head = pending_.substr(0, headEnd + 4);
  // Reads the status code, so "HTTP/1.1 413 ..." gives 413; Status stays 0 if the line does not
  // match.
  std::sscanf(answer.Head.c_str(), "HTTP/1.%*d %d", &answer.Status);
  size_t length = 0;
  // The field is matched case-sensitively. Without it the body length is 0, and chunked bodies are
  // not decoded.
  const auto field = answer.Head.find("\r\nContent-Length: ");
  if (field != std::string::npos)
    length = std::stoul(answer.Head.substr(field + 18));
  while (pending_.size() < headEnd + 4 + length) {
    if (!Fill(until))
      return std::nullopt;
  }
  answer.Body = pending_.substr(headEnd + 4, length);
  // Drops only this answer's bytes.
  pending_.erase(0, headEnd + 4 + length);
  return answer;
}

bool RawConnection::EndsWithin(std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd wait{fd_, POLLIN, 0};
    // Polls for at least 1 ms, so a nearly spent deadline still polls once.
    if (poll(&wait, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0)
      continue;
    char bytes[4096];
    // A recv result of 0 (an orderly close) or an error means the connection has ended.
    if (recv(fd_, bytes, sizeof bytes, 0) <= 0)
      return true;
  }
  return false;
}

int PortOf(const std::string& base) {
  return std::stoi(base.substr(base.rfind(':') + 1));
}

std::string SearchForm(std::string_view keywords) {
  return EncodeFormItems(wire::CatalogueSearchItems(FromUtf8(keywords)));
}

std::string Post(std::string_view path, std::string_view body, bool close) {
  // For example, Post("/x", "ab") gives a head with Content-Length: 2, then the blank line, then
  // ab.
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: test\r\n" +
         (close ? "Connection: close\r\n" : "") +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace kelvane::server::testing
