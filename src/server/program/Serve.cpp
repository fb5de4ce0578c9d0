// kelvane-server serve: answers both searches over HTTP until a stop signal.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "server/Log.h"
#include "server/Service.h"
#include "server/http/HttpServer.h"
#include "server/postgres/PgCatalogue.h"
#include "server/program/CommandSupport.h"
#include "server/program/Commands.h"

namespace kelvane::server::program {
namespace {

// The threads that answer searches; connections take none (see
// HttpServer.h). SQLite searches are short and keep the processor busy: on
// a two-core machine, 4 threads answered more of the 32-connection load of
// bench/server (1,000,000 entries) than 2, 3, 6, 8, 16 or 32 did. A
// PostgreSQL search mostly waits for the database, which may be another
// machine: there 32 threads (one per connection the server keeps to it)
// did better than 4, 8 or 16.
constexpr int kSqliteHandlerThreads = 4;
constexpr int kPgHandlerThreads = 32;

struct Listen {
  std::string Host = "127.0.0.1";
  int Port = 8730;
};

bool ReadListen(const std::string& text, Listen& listen) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  listen.Host = host;
  listen.Port = std::stoi(port);
  return listen.Port <= 65535;
}

}  // namespace

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

namespace {

// Waits for a stop signal on a thread of its own (they are blocked in every
// thread, see main) and stops the server at once; Dismiss wakes it when the
// server ended for another reason.
class StopOnSignal {
 public:
  explicit StopOnSignal(HttpServer& server)
      : thread_([this, &server] {
          const sigset_t signals = StopSignals();
          int signal = 0;
          sigwait(&signals, &signal);
          server.Stop();
        }) {}
  ~StopOnSignal() {
    // A signal of our own to this very thread ends its wait; a stop signal
    // that came before is taken the same way.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  std::thread thread_;
};

// Writes the counts to the catalogue every few seconds until told to end,
// and once more at the end; says once when the catalogue stops taking them,
// and once when it takes them again.
class CountFlusher {
 public:
  explicit CountFlusher(Service& service) : service_(service), thread_([this] { Run(); }) {}
  ~CountFlusher() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    Flush();
  }
  CountFlusher(const CountFlusher&) = delete;
  CountFlusher& operator=(const CountFlusher&) = delete;

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kFlushEvery, [this] { return done_; })) {
      lock.unlock();
      Flush();
      lock.lock();
    }
  }
  void Flush() {
    try {
      service_.FlushCounts();
      if (failing_)
        Log(LogLevel::Info, "counts written again");
      failing_ = false;
    } catch (const std::exception& e) {
      if (!failing_)
        Log(LogLevel::Warning, std::string("counts not written yet: ") + e.what());
      failing_ = true;
    }
  }

  static constexpr std::chrono::seconds kFlushEvery{5};
  Service& service_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool failing_ = false;
  std::thread thread_;
};

}  // namespace

int Serve(const ServeOptions& options) {
  Listen listen;
  if (!options.Listen.empty() && !ReadListen(options.Listen, listen)) {
    Say("--listen 应为 主机:端口", "--listen wants HOST:PORT, got " + options.Listen);
    return kUsageError;
  }
  signal(SIGPIPE, SIG_IGN);
  auto catalogue = Open(options.Db);
  if (!catalogue)
    return kCannotRead;
  Service service(*catalogue, {options.MaxResults, std::min<std::int64_t>(20, options.MaxResults)});
  HttpLimits limits;
  limits.MaxConnectionsPerAddress = options.MaxConnectionsPerAddress;
  limits.HandlerThreads =
      IsPgCatalogueName(options.Db) ? kPgHandlerThreads : kSqliteHandlerThreads;
  HttpServer server(service, limits);
  int port = 0;
  try {
    port = server.Listen(listen.Host, listen.Port);
  } catch (const HttpListenError& e) {
    Say("无法监听 " + listen.Host + ":" + std::to_string(listen.Port),
        "cannot listen on " + listen.Host + ":" + std::to_string(listen.Port) + ": " + e.what());
    return kCannotListen;
  }
  const bool ipv6 = listen.Host.find(':') != std::string::npos;
  std::printf("http://%s%s%s:%d\n", ipv6 ? "[" : "", listen.Host.c_str(), ipv6 ? "]" : "", port);
  std::fflush(stdout);
  {
    CountFlusher flusher(service);
    const StopOnSignal stopper(server);
    server.Start();
    server.Wait();
  }
  return kOk;
}

}  // namespace kelvane::server::program
