// HTTP spoken by hand over one socket, for the tests that play a hostile or
// unusual client: bytes written exactly as given (pipelined, trickled, cut
// short, too many), answers read with a bound on time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::server::testing {

struct RawAnswer {
  int Status = 0;
  std::string Head;  // the status line and headers, with the blank line
  std::string Body;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; Open() tells whether it worked.
  explicit RawConnection(int port);
  // Speaks over a socket that is already connected, taking it over.
  static RawConnection Adopt(int fd);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&&) = delete;

  bool Open() const { return fd_ >= 0; }
  // False once the peer has closed or reset the connection.
  bool Send(std::string_view bytes);
  // One whole answer (its body by Content-Length); nothing when the
  // connection ends or `bound` passes first.
  std::optional<RawAnswer> Read(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Whether the peer ends the connection within `bound` (what it still
  // sends meanwhile is read and dropped).
  bool EndsWithin(std::chrono::milliseconds bound);
  // Ends the sending side only.
  void ShutdownSend();

 private:
  RawConnection() = default;
  // Reads what is there within `bound` into pending_; false when the
  // connection ended or nothing came.
  bool Fill(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  std::string pending_;
};

// The port of a server's address, "http://127.0.0.1:PORT".
int PortOf(const std::string& base);

// A catalogue search form body for `keywords`, as the program posts it.
std::string SearchForm(std::string_view keywords);

// A POST of `body` to `path` with its Content-Length.
std::string Post(std::string_view path, std::string_view body, bool close = false);

}  // namespace kelvane::server::testing
