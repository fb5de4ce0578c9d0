// kelvane-server on both storages, side by side in one run: the same
// generated link list imported into a SQLite file and into a PostgreSQL
// database (a throwaway cluster), then the same query mix through HTTP.
//
//   storages-bench [ENTRIES] [SECONDS]     (defaults: 1000000 entries, 10 s of load)
//
// Figures: import links/s; one client's median and 99th percentile over the
// mix; searches/s with 32 keep-alive connections (SQLite: one server;
// PostgreSQL: spread over two server processes on the one database).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <libpq-fe.h>

#include "ChildProcess.h"
#include "PostgresCluster.h"
#include "support/CodePage.h"
#include "wire/Crypto.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelvane::testing::ChildProcess;
using kelvane::testing::PostgresCluster;

// Every child process runs this binary, whose path comes from the KELVANE_SERVER_PATH macro given
// at build time. Only its "import" and "serve" commands are used.
const std::string kServer = KELVANE_SERVER_PATH;

// The generator: films, series, music and software in Chinese and Latin
// names, with years, episode numbers, resolutions and formats. One word,
// "HDTV", is in 10% of the names; "zzyzx" in none.
const std::vector<std::string> kChineseTitles = {
    "流浪地球", "复仇者联盟", "权力的游戏", "老友记", "生活大爆炸", "大明王朝", "三体", "西游记",
    "红楼梦", "水浒传", "甄嬛传", "琅琊榜", "庆余年", "长安十二时辰", "隐秘的角落", "觉醒年代",
    "山海情", "人世间", "狂飙", "繁花", "漫长的季节", "沉默的真相", "我不是药神", "哪吒之魔童降世",
    "战狼", "红海行动", "唐人街探案", "你好李焕英", "满江红", "消失的她", "孤注一掷", "封神第一部",
    "海洋世界", "动物世界", "舌尖上的中国", "航拍中国", "河西走廊", "大国崛起", "故宫", "如果国宝会说话"};
const std::vector<std::string> kLatinTitles = {
    "The Matrix", "Breaking Bad", "Friends", "The Office", "Game of Thrones", "Star Wars",
    "The Lord of the Rings", "Inception", "Interstellar", "The Dark Knight", "Planet Earth",
    "Blue Planet", "Sherlock", "Doctor Who", "The Crown", "Stranger Things", "Westworld",
    "True Detective", "Band of Brothers", "The Wire", "Chernobyl", "Dune", "Oppenheimer",
    "Avatar", "Titanic", "Gladiator", "Alien", "Blade Runner", "Mad Max", "Top Gun"};
const std::vector<std::string> kArtists = {"周杰伦", "王菲", "邓丽君", "张学友", "陈奕迅", "Beyond",
                                           "Taylor Swift", "The Beatles", "Queen", "Adele",
                                           "林俊杰", "孙燕姿", "五月天", "Pink Floyd"};
const std::vector<std::string> kAlbums = {"精选集", "演唱会", "最伟大的作品", "十一月的萧邦",
                                          "范特西", "Greatest Hits", "Live", "Abbey Road",
                                          "A Night at the Opera", "21", "无损音乐合集"};
const std::vector<std::string> kSoftware = {"Ubuntu", "Debian", "Windows", "Office", "Photoshop",
                                            "AutoCAD", "MATLAB", "VMware", "WinRAR", "Visual Studio"};
const std::vector<std::string> kResolutions = {"1080p", "720p", "2160p", "BluRay", "WEB-DL"};
const std::vector<std::string> kCodecs = {"x264", "x265", "HEVC", "AAC", "DTS"};
const std::vector<std::string> kVideo = {"mkv", "mp4", "avi", "rmvb"};

// The vector must not be empty, since the index is random() modulo its size.
template <typename T>
const T& Pick(std::mt19937_64& random, const std::vector<T>& from) {
  return from[random() % from.size()];
}

// Spaces become dots, so "Breaking Bad" becomes "Breaking.Bad", in the style of the Latin release
// names.
std::string Dotted(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '.');
  return text;
}

// The tag is drawn before the shape, so every shape carries ".HDTV" on one name in ten. The draws
// happen in a fixed order, so reordering any random() call changes every name generated from the
// same seed.
std::string MakeName(std::mt19937_64& random) {
  const std::string tag = random() % 10 == 0 ? ".HDTV" : "";
  char number[32];
  switch (random() % 6) {
    case 0:
      // 1980 + (0..44) gives years 1980 to 2024.
      std::snprintf(number, sizeof number, "%d", 1980 + static_cast<int>(random() % 45));
      return Pick(random, kChineseTitles) + "." + number + "." + Pick(random, kResolutions) + tag +
             "." + Pick(random, kCodecs) + "." + Pick(random, kVideo);
    case 1:
      // Episodes run from 01 to 60, always two digits.
      std::snprintf(number, sizeof number, "%02d", 1 + static_cast<int>(random() % 60));
      return Pick(random, kChineseTitles) + " 第" + number + "集 " + Pick(random, kResolutions) +
             tag + "." + Pick(random, kVideo);
    case 2:
      // Season 1 to 9 and episode 1 to 24, so S01E01 to S09E24.
      std::snprintf(number, sizeof number, "S%02dE%02d", 1 + static_cast<int>(random() % 9),
                    1 + static_cast<int>(random() % 24));
      return Dotted(Pick(random, kLatinTitles)) + "." + number + "." + Pick(random, kResolutions) +
             tag + "." + Pick(random, kCodecs) + "." + Pick(random, kVideo);
    case 3:
      // 1960 + (0..63) gives years 1960 to 2023.
      std::snprintf(number, sizeof number, "%d", 1960 + static_cast<int>(random() % 64));
      return Dotted(Pick(random, kLatinTitles)) + "." + number + tag + "." +
             Pick(random, kResolutions) + "." + Pick(random, kVideo);
    case 4:
      // Track numbers run from 1 to 12, and the extension comes from the parity of one more draw.
      return Pick(random, kArtists) + " - " + Pick(random, kAlbums) + " " +
             std::to_string(1 + random() % 12) + tag + (random() % 2 ? ".flac" : ".mp3");
    default:
      // Versions run from "1.0" to "24.9".
      std::snprintf(number, sizeof number, "%d.%d", 1 + static_cast<int>(random() % 24),
                    static_cast<int>(random() % 10));
      return Pick(random, kSoftware) + " " + number + " 中文版" + tag +
             (random() % 2 ? ".iso" : ".exe");
  }
}

// The seed is fixed at 14, so the same ENTRIES gives a byte-identical list on every run, and both
// storages import exactly the same file.
void WriteList(const fs::path& file, std::int64_t entries) {
  std::mt19937_64 random(14);
  std::ofstream out(file);
  for (std::int64_t i = 0; i < entries; ++i) {
    char hash[33];
    // The 32 hex digits are 16 from the generator and 16 from the entry index, so hashes are
    // unique even if random values repeat. The buffer holds those 32 digits plus the terminator.
    std::snprintf(hash, sizeof hash, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(i));
    out << "ed2k://|file|" << MakeName(random) << '|' << 1 + random() % 4000000000ULL << '|'
        << hash << "|/\n";
  }
}

// 2- and 4-character Chinese, Latin words, the 10% word, nothing, lucky.
const std::vector<std::string> kMix = {"流浪",   "地球",  "复仇者联盟", "权力的游戏", "演唱会",
                                       "matrix", "ubuntu", "breaking bad", "HDTV",      "zzyzx",
                                       "",       "第12集", "s02e05",     "周杰伦",     "x265"};

// The request asks for type 1 with the keywords as Value1. Each code unit of the encoded field is
// written as %XX of its low eight bits, and hex[4] holds the '%', two digits and the terminator.
// An empty keyword gives the lucky search.
std::string FormBody(std::string_view keywords) {
  auto form = [](const std::u16string& value) {
    std::string out;
    for (char16_t c : value) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
    return out;
  };
  return "GetType=" + form(kelvane::EncodeField(u"1")) +
         "&Value1=" + form(kelvane::EncodeField(kelvane::FromUtf8(keywords)));
}

// Starts kelvane-server on a port the system picks and waits up to 120 s for its first output
// line, which becomes the client's base URL. The constructor throws if no line comes. The object's
// scope decides when the server is stopped.
class Server {
 public:
  explicit Server(const std::string& db)
      : process_(kServer, {"serve", "--db", db, "--listen", "127.0.0.1:0"}) {
    const auto lines = process_.WaitForLines(1, std::chrono::seconds(120));
    if (!lines)
      throw std::runtime_error("kelvane-server did not start");
    base_ = lines->front();
  }
  ~Server() {
    // SIGTERM is sent first, then the destructor waits up to 30 s for the process to end.
    process_.Signal(SIGTERM);
    process_.Wait(std::chrono::seconds(30));
  }
  const std::string& Base() const { return base_; }

 private:
  ChildProcess process_;
  std::string base_;
};

// One column of the printed table. Failures adds up the failures of both the single-client phase
// and the 32-connection phase.
struct Figures {
  double ImportRate = 0;
  double StorageMb = 0;
  double MedianMs = 0;
  double P99Ms = 0;
  double LuckyMedianMs = 0;
  double PerSecond = 0;
  int Failures = 0;
};

// Takes the value at index share × size after sorting a copy, clamped to the last element. For 600
// timings, 0.5 picks index 300 and 0.99 picks index 594. An empty list gives 0.
double Percentile(std::vector<double> values, double share) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

bool Post(httplib::Client& client, const std::string& body) {
  const auto result = client.Post("/KelvaneSearch", body, "application/x-www-form-urlencoded");
  // A request counts as a success only if a response came back (a transport error gives none), its
  // status is 200, and its body starts with '['.
  return result && result->status == 200 && !result->body.empty() && result->body[0] == '[';
}

// Two phases share the prepared bodies. First, one client on the first base URL times each query
// in turn. Then 32 threads send queries as fast as they can for the given number of seconds.
void Measure(Figures& figures, const std::vector<std::string>& bases, int seconds) {
  std::vector<std::string> bodies;
  for (const auto& keywords : kMix)
    bodies.push_back(FormBody(keywords));
  {
    httplib::Client client(bases.front());
    client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
    std::vector<double> all;
    std::vector<double> lucky;
    // Round 0 warms up and its timings are dropped, but its failures still count. That leaves 40 ×
    // 15 = 600 timings, 40 of them for the empty keyword.
    for (int round = 0; round < 41; ++round) {
      for (size_t i = 0; i < bodies.size(); ++i) {
        const auto start = Clock::now();
        if (!Post(client, bodies[i]))
          ++figures.Failures;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (round == 0)
          continue;  // warming up
        all.push_back(ms);
        // The empty entry of the mix is the lucky search, and its timings are also kept apart.
        if (kMix[i].empty())
          lucky.push_back(ms);
      }
    }
    figures.MedianMs = Percentile(all, 0.5);
    figures.P99Ms = Percentile(all, 0.99);
    figures.LuckyMedianMs = Percentile(lucky, 0.5);
  }
  // These counters and the flag are shared by all 32 threads. Each thread checks running before
  // every request, so a request already in flight finishes before join returns.
  std::atomic<std::int64_t> done{0};
  std::atomic<int> failures{0};
  std::atomic<bool> running{true};
  std::vector<std::thread> clients;
  for (int c = 0; c < 32; ++c) {
    clients.emplace_back([&, c] {
      // Client c uses base c modulo the number of bases. With two servers, the 16 even-numbered
      // clients go to the first and the 16 odd-numbered ones to the second.
      httplib::Client client(bases[static_cast<size_t>(c) % bases.size()]);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(std::chrono::seconds(30));
      // Each thread starts at offset c in the mix, so the threads do not all send the same query
      // at once.
      for (size_t i = static_cast<size_t>(c); running; ++i) {
        if (Post(client, bodies[i % bodies.size()]))
          ++done;
        else
          ++failures;
      }
    });
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  running = false;
  for (auto& client : clients)
    client.join();
  // The elapsed time is taken after every thread has joined, so requests that finish after the
  // sleep are covered by the time they add to the count.
  figures.PerSecond =
      static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
  figures.Failures += failures;
}

// The time covers the whole import process, startup included, waiting up to 30 minutes. For
// example, 1000000 links in 50 s gives 20000 links/s. A nonzero status throws with stderr and the
// first 2000 characters of stdout.
double Import(const std::string& db, const fs::path& list, std::int64_t entries) {
  const auto start = Clock::now();
  ChildProcess import(kServer, {"import", "--db", db, list.string()});
  const auto result = import.Wait(std::chrono::minutes(30));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.Status != 0)
    throw std::runtime_error("import into " + db + " ended with " +
                             std::to_string(result.Status) + ": " + result.Err +
                             result.Out.substr(0, 2000));
  return static_cast<double>(entries) / seconds;
}

double DatabaseMb(const std::string& uri) {
  PGconn* conn = PQconnectdb(uri.c_str());
  // Any status other than returned rows yields 0 MB rather than an error.
  PGresult* result = PQexec(conn, "SELECT pg_database_size(current_database())");
  const double bytes =
      PQresultStatus(result) == PGRES_TUPLES_OK ? std::atof(PQgetvalue(result, 0, 0)) : 0;
  PQclear(result);
  PQfinish(conn);
  // Megabytes are decimal here, 1e6 bytes, as everywhere in the table.
  return bytes / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument parses as 0.
  const std::int64_t entries = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  // The process id in the folder name keeps concurrent runs from sharing files.
  const fs::path folder =
      fs::temp_directory_path() / ("kelvane-storages-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path list = folder / "links.txt";
  WriteList(list, entries);
  const double listMb = static_cast<double>(fs::file_size(list)) / 1e6;
  std::printf("%lld entries, link list %.0f MB\n", static_cast<long long>(entries), listMb);

  Figures sqlite;
  Figures postgres;
  try {
    const std::string file = (folder / "catalogue.sqlite").string();
    // The same --db option takes a file path here and a connection URI for PostgreSQL below.
    sqlite.ImportRate = Import(file, list, entries);
    sqlite.StorageMb = static_cast<double>(fs::file_size(file)) / 1e6;
    {
      // The inner scope stops the SQLite server before the PostgreSQL cluster is started.
      Server server(file);
      Measure(sqlite, {server.Base()}, seconds);
    }
    // Without the PostgreSQL programs, its column stays at the zeros of a fresh Figures.
    if (PostgresCluster::ServerPrograms().empty()) {
      std::printf("PostgreSQL's server programs are not installed: SQLite only\n");
    } else {
      // A database server is given a fair share of memory for its cache, as
      // any installation does (the built-in 128 MB is for small machines).
      PostgresCluster cluster({"shared_buffers=1GB"});
      const std::string uri = cluster.CreateDatabase("bench");
      postgres.ImportRate = Import(uri, list, entries);
      postgres.StorageMb = DatabaseMb(uri);
      // Both servers are running on the one database before the measurement starts, and they stop
      // at the end of this block, before the cluster does.
      Server first(uri);
      Server second(uri);
      Measure(postgres, {first.Base(), second.Base()}, seconds);
    }
  } catch (const std::exception& e) {
    // By the time the catch runs, the servers and the cluster in the try block have already been
    // destroyed, so only the folder is left to remove before exiting with 1.
    std::fprintf(stderr, "storages-bench: %s\n", e.what());
    fs::remove_all(folder);
    return 1;
  }
  // Files are removed before printing, so the table comes out only after cleanup.
  fs::remove_all(folder);

  // The results are printed as a Markdown table, one row per figure and one column per storage.
  std::printf("\n| figure | SQLite (one server) | PostgreSQL (two servers) |\n|---|---|---|\n");
  std::printf("| import, links/s | %.0f | %.0f |\n", sqlite.ImportRate, postgres.ImportRate);
  std::printf("| storage, MB (link list %.0f MB) | %.0f | %.0f |\n", listMb, sqlite.StorageMb,
              postgres.StorageMb);
  std::printf("| one client, median ms | %.2f | %.2f |\n", sqlite.MedianMs, postgres.MedianMs);
  std::printf("| one client, 99th percentile ms | %.2f | %.2f |\n", sqlite.P99Ms, postgres.P99Ms);
  std::printf("| lucky search, median ms | %.2f | %.2f |\n", sqlite.LuckyMedianMs,
              postgres.LuckyMedianMs);
  std::printf("| 32 connections, searches/s | %.0f | %.0f |\n", sqlite.PerSecond,
              postgres.PerSecond);
  std::printf("| failed requests | %d | %d |\n", sqlite.Failures, postgres.Failures);
  return 0;
}
