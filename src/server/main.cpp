// kelvane-server: the catalogue of ed2k links behind both searches of
// Kelvane. Imports links, serves the catalogue search, the lucky search and
// the index site's pages over HTTP, and looks after the catalogue file.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <thread>

#include <CLI/CLI.hpp>
#include <httplib.h>

#include "server/Catalogue.h"
#include "server/Ed2kLinks.h"
#include "server/Importer.h"
#include "server/Service.h"
#include "support/Version.h"

namespace {

using kelvane::server::Catalogue;
using kelvane::server::CatalogueDamaged;
using kelvane::server::CatalogueError;
using kelvane::server::CatalogueRefused;

// Exit statuses.
constexpr int kOk = 0;
constexpr int kSomeRejected = 1;
constexpr int kUsageError = 2;
constexpr int kCannotRead = 3;  // a file or the catalogue

constexpr int kServerThreads = 32;

void Say(const std::string& chinese, const std::string& english) {
  std::fprintf(stderr, "kelvane-server: %s (%s)\n", chinese.c_str(), english.c_str());
}

// Turns each way the catalogue can fail to open into one message and returns null, which every
// caller maps to kCannotRead; the first matching catch clause wins, so the named catalogue
// failures are reported before the general std::exception case.
std::unique_ptr<Catalogue> Open(const std::string& where) {
  try {
    return kelvane::server::OpenCatalogue(where);
  } catch (const CatalogueRefused& e) {
    Say("拒绝使用该目录文件，未作任何改动", std::string("catalogue refused, left untouched: ") + e.what());
  } catch (const CatalogueDamaged& e) {
    Say("目录文件已损坏，未作任何改动", std::string(e.what()) + "; left untouched");
  } catch (const std::exception& e) {
    Say("无法打开目录", std::string("cannot open the catalogue: ") + e.what());
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// serve

sigset_t StopSignals() {
  // Built twice from the same signals: main blocks this set before any thread exists, and Serve
  // waits on it with sigtimedwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

struct Listen {
  std::string Host = "127.0.0.1";
  int Port = 8730;
};

// Splits at the last colon so an IPv6 address keeps its own colons: "[::1]:8080" gives host "::1"
// and port 8080, and "::1:80" gives host "::1" and port 80. At most five digits keeps std::stoi
// from overflowing, and "99999" passes the digit check but fails the 65535 test. Leading zeros are
// accepted ("00080" is 80).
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

int Serve(const std::string& db, const std::string& listenText, std::int64_t maxResults) {
  Listen listen;
  if (!listenText.empty() && !ReadListen(listenText, listen)) {
    Say("--listen 应为 主机:端口", "--listen wants HOST:PORT, got " + listenText);
    return kUsageError;
  }
  // The stop signals were blocked at start (see main); one thread takes
  // them, every other thread, the server's pool included, inherits the block.
  const sigset_t stopSignals = StopSignals();
  // With SIGPIPE ignored, a write to a socket whose peer has closed fails with an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);

  auto catalogue = Open(db);
  if (!catalogue)
    return kCannotRead;
  // The second option is maxResults capped at 20: --max-results 5 gives 5, and the default 100
  // gives 20.
  kelvane::server::Service service(*catalogue, {maxResults, std::min<std::int64_t>(20, maxResults)});
  httplib::Server server;
  // httplib calls this to build its task queue, so requests run on a pool of kServerThreads
  // threads.
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  service.Attach(server);

  // Port 0 asks httplib for a free port and gets back the one it chose. A fixed port only reports
  // success, so failure is marked as -1. Both failures reach the same message, which names the
  // port that was asked for.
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

  // done is set while holding waitMutex, so the flusher cannot check its predicate, miss the
  // change and then sleep through the notification.
  std::atomic<bool> done{false};
  std::mutex waitMutex;
  std::condition_variable waitDone;
  // Counts reach the catalogue every few seconds, not on every request.
  std::thread flusher([&] {
    std::unique_lock lock(waitMutex);
    // wait_for returns false on each 5-second timeout, which triggers a flush, and true once done
    // is set, which ends the loop. A failed flush is reported and tried again on the next tick.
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
      // Returns -1 when the 100 ms tick passes with no signal, so the outer loop checks done
      // again; this way the thread also ends when the server stops for another reason.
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
  // Blocks this thread until the server stops; its result decides between kOk and kCannotRead.
  const bool ok = server.listen_after_bind();
  {
    std::lock_guard lock(waitMutex);
    done = true;
  }
  waitDone.notify_all();
  flusher.join();
  stopper.join();
  // This last flush runs after both threads have joined, so it writes what came in since the last
  // tick without racing the flusher.
  try {
    service.FlushCounts();
  } catch (const std::exception& e) {
    Say("统计未能写入", std::string("counts not written: ") + e.what());
  }
  return ok ? kOk : kCannotRead;
}

// ---------------------------------------------------------------------------
// import

// A bar on standard error while a large file is read, when it is a terminal.
class Progress {
 public:
  // The bar is drawn only when standard error is a terminal and the file is larger than 8 MiB (8
  // << 20 = 8,388,608 bytes), so size_ is never zero where operator() divides by it.
  Progress(const std::string& label, std::uint64_t size)
      : label_(label), size_(size), on_(isatty(STDERR_FILENO) && size > (8u << 20)) {}
  // "\r\033[K" returns to the start of the line and clears it; nothing is written if the bar was
  // never drawn.
  ~Progress() {
    if (on_ && shown_)
      std::fprintf(stderr, "\r\033[K");
  }
  bool On() const { return on_; }
  void operator()(std::uint64_t done) {
    if (!on_)
      return;
    const auto now = std::chrono::steady_clock::now();
    // The first call always draws; after that, redraws are at least 200 ms apart.
    if (shown_ && now - last_ < std::chrono::milliseconds(200))
      return;
    last_ = now;
    shown_ = true;
    const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / size_));
    // The bar is 30 cells wide: 50% gives 15 '#' and 15 blanks, and the percent is capped at 100
    // even if more than size_ bytes were read.
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(30 - filled, ' ').c_str(), percent);
    std::fflush(stderr);
  }

 private:
  std::string label_;
  std::uint64_t size_;
  bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

// A line on standard error while something runs, wiped when it ends.
class Notice {
 public:
  // Prints its text with no newline, so the destructor's "\r\033[K" erases it in place.
  Notice(bool on, const char* text) : on_(on) {
    if (on_)
      std::fprintf(stderr, "%s", text);
  }
  ~Notice() {
    if (on_)
      std::fprintf(stderr, "\r\033[K");
  }
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

 private:
  bool on_;
};

// import and remove change the catalogue: a read-only one is refused first.
bool RefusedAsReadOnly(const Catalogue& catalogue, const std::string& db) {
  // Returns true only after it has printed the refusal, so callers just return kCannotRead.
  if (catalogue.Writable())
    return false;
  Say("目录只读，无法写入", "the catalogue cannot be written: " + db + " is read-only");
  return true;
}

void PrintCounts(const kelvane::server::Importer& importer) {
  std::printf("新增 (added): %lld\n已有 (already present): %lld\n拒绝 (rejected): %lld\n",
              static_cast<long long>(importer.Added()), static_cast<long long>(importer.Present()),
              static_cast<long long>(importer.Rejected()));
  for (const std::string& rejection : importer.Rejections())
    std::printf("  %s\n", rejection.c_str());
  // The importer may keep fewer rejection texts than it counts: 120 rejected with 100 kept prints
  // the 100 lines and then "and 20 more".
  const auto more = importer.Rejected() - static_cast<std::int64_t>(importer.Rejections().size());
  if (more > 0)
    std::printf("  …另有 %lld 条被拒绝 (and %lld more rejected)\n", static_cast<long long>(more),
                static_cast<long long>(more));
}

// A full disk, a damaged catalogue, no memory left: what the import
// committed stays, and is told before why it stopped.
int ImportStopped(kelvane::server::Importer& importer, const std::string& chinese,
                  const std::string& english) {
  // Abandon comes before the counts, so the printed numbers are those of what stays committed,
  // followed by the reason for stopping.
  importer.Abandon();
  PrintCounts(importer);
  std::fflush(stdout);
  Say(chinese, english);
  return kCannotRead;
}

int ImportInto(Catalogue& catalogue, const std::vector<std::string>& files) {
  kelvane::server::Importer importer(catalogue);
  bool unreadable = false;
  // The tidying notice is shown only if some file drew a bar, meaning a large file on a terminal;
  // small imports stay silent.
  bool barShown = false;
  try {
    for (const std::string& file : files) {
      if (file == "-") {
        // Standard input gets no progress bar, because its size cannot be known in advance.
        importer.Read(std::cin, "-", "");
        continue;
      }
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        Say("无法读取 " + file, "cannot read " + file);
        unreadable = true;
        continue;
      }
      in.seekg(0, std::ios::end);
      // tellg gives -1 when the size cannot be found; it is clamped to 0, which keeps the bar off.
      const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
      in.seekg(0, std::ios::beg);
      Progress progress(file, size);
      barShown = barShown || progress.On();
      importer.Read(in, file, file, [&](std::uint64_t done) { progress(done); });
      // bad() means a read error, which is different from reaching the end of the file, so a file
      // cut short by a read error still counts as unreadable.
      if (in.bad()) {
        Say("读取中断 " + file, "reading stopped in " + file);
        unreadable = true;
      }
    }
    // Flush comes before Finish, and only Finish, the index merge, runs under the notice.
    importer.Flush();
    // The end of a large import merges the search index: seconds for
    // millions of entries.
    const Notice tidying(barShown, "整理搜索索引… (tidying the search index…)");
    importer.Finish();
  } catch (const CatalogueError& e) {
    return ImportStopped(importer, "无法写入目录，导入中止",
                         std::string("cannot write the catalogue, import stopped: ") + e.what());
  } catch (const std::bad_alloc&) {
    return ImportStopped(importer, "内存不足，导入中止", "out of memory, import stopped");
  } catch (const std::exception& e) {
    return ImportStopped(importer, "导入中止", std::string("import stopped: ") + e.what());
  }
  PrintCounts(importer);
  // An unreadable file outranks rejected links: exit status 3 takes precedence over 1.
  if (unreadable)
    return kCannotRead;
  return importer.Rejected() > 0 ? kSomeRejected : kOk;
}

int Import(const std::string& db, const std::vector<std::string>& files) {
  try {
    auto catalogue = Open(db);
    if (!catalogue || RefusedAsReadOnly(*catalogue, db))
      return kCannotRead;
    return ImportInto(*catalogue, files);
  } catch (const std::bad_alloc&) {
    // before anything was read
    Say("内存不足，导入中止", "out of memory, import stopped");
    return kCannotRead;
  }
}

// ---------------------------------------------------------------------------
// remove, stats, export

int Remove(const std::string& db, const std::vector<std::string>& hashes) {
  // Every hash is checked before the catalogue opens, so one malformed hash leaves the catalogue
  // unchanged.
  for (const std::string& hash : hashes) {
    if (!kelvane::server::NormalHash(hash)) {
      Say("不是 32 位十六进制哈希：" + hash, "not a hash of 32 hexadecimal digits: " + hash);
      return kUsageError;
    }
  }
  auto catalogue = Open(db);
  if (!catalogue || RefusedAsReadOnly(*catalogue, db))
    return kCannotRead;
  try {
    std::int64_t removed = 0;
    // Adds up what Remove returns for each hash, and prints the total only after every hash has
    // been removed.
    for (const std::string& hash : hashes)
      removed += catalogue->Remove(hash);
    std::printf("删除 (removed): %lld\n", static_cast<long long>(removed));
  } catch (const CatalogueError& e) {
    Say("无法写入目录", std::string("cannot write the catalogue: ") + e.what());
    return kCannotRead;
  }
  return kOk;
}

int Stats(const std::string& db) {
  auto catalogue = Open(db);
  if (!catalogue)
    return kCannotRead;
  try {
    const auto stats = catalogue->Stats();
    std::printf("条目 (entries): %lld\n总大小 (total size): %lld\n",
                static_cast<long long>(stats.Entries), static_cast<long long>(stats.TotalSize));
    std::printf("每日搜索 (searches per day):\n");
    for (const auto& day : stats.SearchesPerDay)
      std::printf("  %s %lld\n", day.Day.c_str(), static_cast<long long>(day.Count));
    std::printf("每日使用报告 (usage reports per day and application):\n");
    for (const auto& report : stats.UsageReportsPerDay)
      std::printf("  %s %s %lld\n", report.Day.c_str(), report.AppName.c_str(),
                  static_cast<long long>(report.Count));
  } catch (const CatalogueError& e) {
    Say("无法读取目录", std::string("cannot read the catalogue: ") + e.what());
    return kCannotRead;
  }
  return kOk;
}

int Export(const std::string& db) {
  auto catalogue = Open(db);
  if (!catalogue)
    return kCannotRead;
  try {
    catalogue->Export([](const kelvane::server::Entry& entry) {
      std::fwrite(entry.Link.data(), 1, entry.Link.size(), stdout);
      std::fputc('\n', stdout);
    });
  } catch (const CatalogueError& e) {
    Say("无法读取目录", std::string("cannot read the catalogue: ") + e.what());
    return kCannotRead;
  }
  // The result of the final flush decides the status, so output that cannot be written gives
  // kCannotRead.
  return std::fflush(stdout) == 0 ? kOk : kCannotRead;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked from the first moment, so that a stop which comes while the
  // server starts is kept for it rather than ending the program half-way;
  // the other commands take the signals as usual.
  const sigset_t stopSignals = StopSignals();
  // Blocked before any thread starts, so every thread created later inherits the block.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  CLI::App app{
      "Kelvane 资源目录服务：导入电驴链接，并为 Kelvane 的两种搜索提供服务。\n"
      "Kelvane's catalogue service: imports ed2k links and answers both searches of Kelvane.",
      "kelvane-server"};
  app.set_version_flag("--version", std::string("kelvane-server ") + kelvane::config::kVersion);
  // Exactly one subcommand must be given, so the dispatch below can end with export as the only
  // remaining case.
  app.require_subcommand(1);

  std::string db;
  const char* dbHelp =
      "目录文件，首次使用时创建；或 PostgreSQL 数据库地址 postgresql://… (the catalogue file, "
      "created on first use; or a PostgreSQL database, postgresql://...)";

  std::string listen;
  std::int64_t maxResults = 100;
  CLI::App* serve = app.add_subcommand(
      "serve", "通过 HTTP 提供搜索服务 (answer searches over HTTP)");
  serve->add_option("--db", db, dbHelp)->required();
  serve->add_option("--listen", listen,
                    "监听地址 主机:端口，默认 127.0.0.1:8730，端口 0 表示任选空闲端口 "
                    "(where to listen, HOST:PORT; default 127.0.0.1:8730, port 0 picks a free one)");
  serve->add_option("--max-results", maxResults,
                    "每次搜索最多返回的结果数，默认 100 (most results per search; default 100)")
      ->check(CLI::Range(1, 10000));

  std::vector<std::string> files;
  CLI::App* import = app.add_subcommand(
      "import",
      "导入文件中的电驴链接：文本、HTML、.emulecollection、known.met；- 表示标准输入 "
      "(import the ed2k links of text, HTML, .emulecollection and known.met files; - is "
      "standard input)");
  import->add_option("--db", db, dbHelp)->required();
  import->add_option("files", files, "要导入的文件 (files to import)")->required();

  std::vector<std::string> hashes;
  CLI::App* remove =
      app.add_subcommand("remove", "按哈希删除条目 (remove the entries with these hashes)");
  remove->add_option("--db", db, dbHelp)->required();
  remove->add_option("hashes", hashes, "32 位十六进制哈希 (hashes of 32 hexadecimal digits)")
      ->required();

  CLI::App* stats = app.add_subcommand(
      "stats", "条目数、总大小、每日搜索与使用报告 (entries, total size, searches and usage "
               "reports per day)");
  stats->add_option("--db", db, dbHelp)->required();

  CLI::App* exportCommand =
      app.add_subcommand("export", "每行输出一个链接 (every link, one per line)");
  exportCommand->add_option("--db", db, dbHelp)->required();

  app.footer(
      "退出状态 (exit status): 0 成功 (success); 1 import 拒绝了部分链接 (import rejected some "
      "links); 2 用法错误 (usage error); 3 无法读取文件、目录被拒绝或无法写入、导入中止 (a file "
      "cannot be read, the catalogue is refused or cannot be written, an import stopped)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The block is lifted here, as for every command except serve, before the usage message is
    // printed.
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    app.exit(e);
    return kUsageError;
  }
  // Only serve keeps the stop signals blocked, because its stopper thread collects them with
  // sigtimedwait.
  if (serve->parsed())
    return Serve(db, listen, maxResults);
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  if (import->parsed())
    return Import(db, files);
  if (remove->parsed())
    return Remove(db, hashes);
  if (stats->parsed())
    return Stats(db);
  // Reached only when export was the subcommand parsed.
  return Export(db);
}
