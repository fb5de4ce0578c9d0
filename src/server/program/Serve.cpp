// kelvane-server serve: answers both searches over HTTP until a stop signal.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <httplib.h>

#include "server/Service.h"
#include "server/program/CommandSupport.h"
#include "server/program/Commands.h"

namespace kelvane::server::program {
namespace {

constexpr int kServerThreads = 32;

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

int Serve(const ServeOptions& options) {
  Listen listen;
  if (!options.Listen.empty() && !ReadListen(options.Listen, listen)) {
    Say("--listen 应为 主机:端口", "--listen wants HOST:PORT, got " + options.Listen);
    return kUsageError;
  }
  // The stop signals were blocked at start (see main); one thread takes
  // them, every other thread, the server's pool included, inherits the block.
  const sigset_t stopSignals = StopSignals();
  signal(SIGPIPE, SIG_IGN);

  auto catalogue = Open(options.Db);
  if (!catalogue)
    return kCannotRead;
  Service service(*catalogue, {options.MaxResults, std::min<std::int64_t>(20, options.MaxResults)});
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  service.Attach(server);

  int port = listen.Port;
  if (port == 0) {
    port = server.bind_to_any_port(listen.Host);
  } else if (!server.bind_to_port(listen.Host, port)) {
    port = -1;
  }
  if (port <= 0) {
    Say("无法监听 " + listen.Host + ":" + std::to_string(listen.Port),
        "cannot listen on " + listen.Host + ":" + std::to_string(listen.Port));
    return kCannotRead;
  }
  const bool ipv6 = listen.Host.find(':') != std::string::npos;
  std::printf("http://%s%s%s:%d\n", ipv6 ? "[" : "", listen.Host.c_str(), ipv6 ? "]" : "", port);
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::mutex waitMutex;
  std::condition_variable waitDone;
  // Counts reach the catalogue every few seconds, not on every request.
  std::thread flusher([&] {
    std::unique_lock lock(waitMutex);
    while (!waitDone.wait_for(lock, std::chrono::seconds(5), [&] { return done.load(); })) {
      try {
        service.FlushCounts();
      } catch (const std::exception& e) {
        Say("统计未能写入", std::string("counts not written yet: ") + e.what());
      }
    }
  });
  std::thread stopper([&] {
    // Wakes now and then to see whether the server ended by itself.
    const timespec tick{0, 100'000'000};
    while (!done.load()) {
      if (sigtimedwait(&stopSignals, nullptr, &tick) < 0)
        continue;
      // A stop may come before the server has started to listen: ask again
      // until it has ended.
      while (!done.load()) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  });
  const bool ok = server.listen_after_bind();
  {
    std::lock_guard lock(waitMutex);
    done = true;
  }
  waitDone.notify_all();
  flusher.join();
  stopper.join();
  try {
    service.FlushCounts();
  } catch (const std::exception& e) {
    Say("统计未能写入", std::string("counts not written: ") + e.what());
  }
  return ok ? kOk : kCannotRead;
}

}  // namespace kelvane::server::program
