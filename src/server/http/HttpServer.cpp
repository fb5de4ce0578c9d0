#include "server/http/HttpServer.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/Log.h"

namespace kelvane::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Descriptors kept back from connections: the catalogue's files, its
// database connections, standard streams.
constexpr int kReservedDescriptors = 64;
// How long a connection that is closed on an error answer (413, 431, 400)
// keeps reading and dropping what the client still sends, so that the
// client reads the answer before the close (closing with unread data would
// reset the connection and lose the answer).
constexpr std::chrono::milliseconds kLingerTime{2000};
// Room in a connection's buffer beyond a whole head: enough for a body to
// pass through it in pieces, and for pipelined requests to wait there.
constexpr std::size_t kBufferRoom = 16 * 1024;
// A pause after accept failed for want of descriptors, before trying again.
constexpr std::chrono::milliseconds kAcceptPause{100};

// What every connection of one server shares; kept alive by the last
// connection, which may end after the server object during a stop.
struct Shared {
  Shared(HttpHandler& h, HttpLimits l) : handler(h), limits(l) {}
  HttpHandler& handler;
  const HttpLimits limits;
  asio::thread_pool* pool = nullptr;  // the server's; it outlives every task on it
  int maxConnections = 0;

  std::mutex mutex;
  std::unordered_map<std::string, int> perAddress;
  int connections = 0;

  // Whether one more connection from `address` (empty: counts against no
  // address) may be served; counts it when it may.
  bool Admit(const std::string& address) {
    std::lock_guard lock(mutex);
    if (connections >= maxConnections)
      return false;
    if (!address.empty()) {
      int& count = perAddress[address];
      if (count >= limits.MaxConnectionsPerAddress) {
        if (count == 0)
          perAddress.erase(address);
        return false;
      }
      ++count;
    }
    ++connections;
    return true;
  }
  void Leave(const std::string& address) {
    std::lock_guard lock(mutex);
    --connections;
    if (address.empty())
      return;
    auto found = perAddress.find(address);
    if (found != perAddress.end() && --found->second <= 0)
      perAddress.erase(found);
  }
};

// A connection's place in the counts, given back when the connection ends.
class Ticket {
 public:
  Ticket(std::shared_ptr<Shared> shared, std::string address)
      : shared_(std::move(shared)), address_(std::move(address)) {}
  ~Ticket() { shared_->Leave(address_); }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  Shared& Get() const { return *shared_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::string address_;
};

// The descriptor limit raised as far as the system lets this process; gives
// how many connections it leaves room for.
int ConnectionRoom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 1024 - kReservedDescriptors;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  const auto room = static_cast<long long>(limit.rlim_cur) - kReservedDescriptors;
  return static_cast<int>(std::clamp<long long>(room, 16, 1 << 20));
}

// The longest listen backlog the system grants (the kernel cuts a longer
// one down to it).
int Backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int most = 0;
  if (in >> most && most > 0)
    return most;
  return asio::socket_base::max_listen_connections;
}

std::string PeerAddress(const asio::ip::tcp::socket& socket) {
  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  return ec ? std::string("?") : peer.address().to_string();
}

HttpRequest RequestHead(const http::request<http::string_body>& head) {
  HttpRequest request;
  request.Method = std::string(head.method_string());
  request.Target = std::string(head.target());
  ReadTarget(request.Target, request);
  for (const auto& field : head)
    request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return request;
}

bool AsksToContinue(const http::request<http::string_body>& head) {
  const auto expect = head[http::field::expect];
  return beast::iequals(expect, "100-continue");
}

// The plain answer of the HTTP layer itself (a refused request).
HttpAnswer Refusal(int status, const char* text) {
  return HttpAnswer{status, "text/plain; charset=utf-8", {}, text};
}

// Beast's parse errors that mean the request is malformed (400), as opposed
// to the peer going away or a deadline passing (close silently).
bool IsMalformed(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The start of a session on a plain stream: nothing to agree on. A TLS
// stream (asio::ssl::stream<beast::tcp_stream>) gets an overload that runs
// the server side of the handshake under the head's deadline, then `then`.
template <class Stream, class Then>
void OpenSession(Stream&, Then&& then) {
  then(error_code());
}

// One connection over any stream: a TCP stream today, an AF_UNIX one for a
// socket handed over by another program, and a TLS stream over TCP later.
// Only Lowest() (the deadlines, the socket) and OpenSession know which: the
// parsing, limits and answers are the same for all.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(Stream stream, std::unique_ptr<Ticket> ticket)
      : stream_(std::move(stream)),
        ticket_(std::move(ticket)),
        limits_(ticket_->Get().limits),
        buffer_(limits_.MaxHead + kBufferRoom) {}

  void Begin() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      self->Lowest().expires_after(self->limits_.HeadTime);
      OpenSession(self->stream_, [self](error_code ec) {
        if (ec)
          return self->CloseNow();
        self->ReadHead();
      });
    });
  }

 private:
  using Self = Connection<Stream>;

  auto& Lowest() { return beast::get_lowest_layer(stream_); }

  // A request starts: its deadlines count from now.
  void ReadHead() {
    start_ = Clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.MaxHead));
    // The route's limit is set once the head is read (OnHead); until then
    // none, so that an announced length is judged by the route. (Beast
    // 1.74 finds every announced length over a limit of boost::none, hence
    // the number.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    Lowest().expires_at(start_ + limits_.HeadTime);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Self::OnHead, this->shared_from_this()));
  }

  void OnHead(error_code ec, std::size_t) {
    if (ec)
      return Failed(ec);
    request_ = RequestHead(parser_->get());
    const std::size_t limit = ticket_->Get().handler.BodyLimit(request_.Method, request_.Path);
    const auto announced = parser_->content_length();
    if (announced && *announced > limit)
      return Refuse(413);
    parser_->body_limit(limit);
    if (!parser_->is_done() && AsksToContinue(parser_->get()))
      return Continue();
    ReadBody();
  }

  // "Expect: 100-continue": the client waits for a word before it sends
  // the body.
  void Continue() {
    continue_.emplace(http::status::continue_, parser_->get().version());
    Lowest().expires_at(start_ + limits_.BodyTime);
    http::async_write(stream_, *continue_,
                      [self = this->shared_from_this()](error_code ec, std::size_t) {
                        self->continue_.reset();
                        if (ec)
                          return self->CloseNow();
                        self->ReadBody();
                      });
  }

  void ReadBody() {
    Lowest().expires_at(start_ + limits_.BodyTime);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Self::OnBody, this->shared_from_this()));
  }

  void OnBody(error_code ec, std::size_t) {
    if (ec == http::error::body_limit)
      return Refuse(413);
    if (ec)
      return Failed(ec);
    auto& message = parser_->get();
    request_.Body = std::move(message.body());
    version_ = message.version();
    keepAlive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    parser_.reset();
    // The handler may block on the storage: it runs on the pool, never on
    // the thread that moves the bytes of every connection.
    Lowest().expires_never();
    asio::post(*ticket_->Get().pool, [self = this->shared_from_this()] {
      HttpAnswer answer = self->Handle();
      asio::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
        self->Write(std::move(answer), self->keepAlive_);
      });
    });
  }

  HttpAnswer Handle() {
    Shared& shared = ticket_->Get();
    if (head_)
      request_.Method = "GET";  // a HEAD request is answered as a GET without its body
    try {
      return shared.handler.Handle(request_);
    } catch (const std::exception& e) {
      Log(LogLevel::Error, request_.Path + ": " + e.what());
    } catch (...) {
      Log(LogLevel::Error, request_.Path + ": unknown fault");
    }
    return Refusal(500, "internal server error\n");
  }

  void Write(HttpAnswer answer, bool keepAlive) {
    response_.emplace(static_cast<http::status>(answer.Status), version_ ? version_ : 11);
    auto& response = *response_;
    if (!answer.ContentType.empty())
      response.set(http::field::content_type, answer.ContentType);
    for (auto& [name, value] : answer.Headers)
      response.insert(name, value);
    response.body() = std::move(answer.Body);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    if (head_)
      response.body().clear();  // Content-Length stays that of the GET
    Lowest().expires_after(limits_.WriteTime);
    http::async_write(stream_, response,
                      [self = this->shared_from_this(), keepAlive](error_code ec, std::size_t) {
                        self->response_.reset();
                        if (ec)
                          return self->CloseNow();
                        if (!keepAlive)
                          return self->Linger();
                        self->ReadHead();
                      });
  }

  // A request that is not served: answered, then the connection closes.
  void Refuse(int status) {
    parser_.reset();
    head_ = false;
    version_ = 11;
    switch (status) {
      case 413:
        return Write(Refusal(413, "request body too large\n"), false);
      case 431:
        return Write(Refusal(431, "request head too large\n"), false);
      default:
        return Write(Refusal(400, "bad request\n"), false);
    }
  }

  void Failed(const error_code& ec) {
    if (ec == http::error::body_limit)
      return Refuse(413);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return Refuse(431);
    if (IsMalformed(ec))
      return Refuse(400);
    CloseNow();  // gone, reset, or over a deadline
  }

  // Ends the sending side and drops what the client still sends for a
  // while, so that the client reads the last answer before the close.
  void Linger() {
    error_code ignored;
    Lowest().socket().shutdown(asio::socket_base::shutdown_send, ignored);
    Lowest().expires_after(kLingerTime);
    Drain();
  }

  void Drain() {
    Lowest().async_read_some(asio::buffer(drain_),
                             [self = this->shared_from_this()](error_code ec, std::size_t) {
                               if (ec)
                                 return self->CloseNow();
                               self->Drain();
                             });
  }

  void CloseNow() {
    error_code ignored;
    Lowest().socket().shutdown(asio::socket_base::shutdown_both, ignored);
    Lowest().close();
  }

  Stream stream_;
  std::unique_ptr<Ticket> ticket_;
  const HttpLimits& limits_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<http::response<http::string_body>> response_;
  HttpRequest request_;
  Clock::time_point start_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool head_ = false;
  std::array<char, 4096> drain_{};
};

using TcpStream = beast::tcp_stream;
using LocalStream = beast::basic_stream<asio::local::stream_protocol>;

}  // namespace

class HttpServer::Impl {
 public:
  Impl(HttpHandler& handler, HttpLimits limits)
      : shared_(std::make_shared<Shared>(handler, limits)),
        io_(std::make_unique<asio::io_context>(1)),
        work_(asio::make_work_guard(*io_)),
        acceptor_(std::make_unique<asio::ip::tcp::acceptor>(asio::make_strand(*io_))),
        pool_(std::make_unique<asio::thread_pool>(
            static_cast<std::size_t>(std::max(1, limits.HandlerThreads)))) {
    shared_->pool = pool_.get();
    shared_->maxConnections = limits.MaxConnections > 0 ? limits.MaxConnections : ConnectionRoom();
  }

  ~Impl() {
    Stop();
    Wait();
  }

  int Listen(const std::string& host, int port) {
    error_code ec;
    // An address, or a name of this machine ("localhost").
    asio::ip::tcp::resolver resolver(*io_);
    const auto found =
        resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::passive, ec);
    if (ec || found.empty())
      throw HttpListenError(host + ": " + (ec ? ec.message() : "no address"));
    const asio::ip::tcp::endpoint endpoint = found.begin()->endpoint();
    acceptor_->open(endpoint.protocol(), ec);
    if (!ec)
      acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
      acceptor_->bind(endpoint, ec);
    if (!ec)
      acceptor_->listen(Backlog(), ec);
    if (ec)
      throw HttpListenError(ec.message());
    Accept();
    return acceptor_->local_endpoint().port();
  }

  void Adopt(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd);
      return;
    }
    if (!shared_->Admit("")) {
      ::close(fd);
      return;
    }
    auto ticket = std::make_unique<Ticket>(shared_, "");
    if (address.ss_family == AF_UNIX) {
      asio::local::stream_protocol::socket socket(asio::make_strand(*io_));
      socket.assign(asio::local::stream_protocol(), fd);
      std::make_shared<Connection<LocalStream>>(LocalStream(std::move(socket)), std::move(ticket))
          ->Begin();
      return;
    }
    asio::ip::tcp::socket socket(asio::make_strand(*io_));
    socket.assign(address.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd);
    std::make_shared<Connection<TcpStream>>(TcpStream(std::move(socket)), std::move(ticket))
        ->Begin();
  }

  void Start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopped_)
      return;
    started_ = true;
    thread_ = std::thread([this] { io_->run(); });
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    if (stopped_)
      return;
    stopped_ = true;
    io_->stop();
    pool_->stop();
    stoppedChanged_.notify_all();
  }

  void Wait() {
    {
      std::unique_lock lock(mutex_);
      stoppedChanged_.wait(lock, [this] { return stopped_; });
    }
    std::lock_guard lock(finishMutex_);
    if (!io_)
      return;
    if (thread_.joinable())
      thread_.join();
    pool_->join();
    // The connections end with the handlers that hold them: first those on
    // the pool, then those on the I/O context, while it still stands.
    pool_.reset();
    pause_.reset();
    acceptor_.reset();
    work_.reset();
    io_.reset();
  }

 private:
  void Accept() {
    acceptor_->async_accept(
        asio::make_strand(*io_), [this](error_code ec, asio::ip::tcp::socket socket) {
          if (ec == asio::error::operation_aborted || !acceptor_->is_open())
            return;
          if (ec) {
            // Out of descriptors, most likely: wait a little rather than spin.
            Log(LogLevel::Warning, "cannot accept a connection: " + ec.message());
            pause_.emplace(acceptor_->get_executor(), kAcceptPause);
            pause_->async_wait([this](error_code waited) {
              if (!waited)
                Accept();
            });
            return;
          }
          Serve(std::move(socket));
          Accept();
        });
  }

  void Serve(asio::ip::tcp::socket socket) {
    std::string address = PeerAddress(socket);
    if (!shared_->Admit(address))
      return;  // closed as it goes out of scope
    error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto ticket = std::make_unique<Ticket>(shared_, std::move(address));
    std::make_shared<Connection<TcpStream>>(TcpStream(std::move(socket)), std::move(ticket))
        ->Begin();
  }

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<asio::io_context> io_;
  // Keeps the I/O thread running while no connection waits for anything
  // but the pool.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::optional<asio::steady_timer> pause_;
  std::thread thread_;
  std::mutex mutex_;
  std::mutex finishMutex_;
  std::condition_variable stoppedChanged_;
  bool started_ = false;
  bool stopped_ = false;
};

HttpServer::HttpServer(HttpHandler& handler, HttpLimits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}
HttpServer::~HttpServer() = default;
int HttpServer::Listen(const std::string& host, int port) {
  return impl_->Listen(host, port);
}
void HttpServer::Adopt(int fd) {
  impl_->Adopt(fd);
}
void HttpServer::Start() {
  impl_->Start();
}
void HttpServer::Stop() {
  impl_->Stop();
}
void HttpServer::Wait() {
  impl_->Wait();
}

}  // namespace kelvane::server
