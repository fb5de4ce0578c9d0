// kelvane-server as an attacker meets it, each attack against the real
// program on 127.0.0.1 and bounded in time: slow and idle connections
// beyond the handler threads, a 200 MB chunked body, a million headers, a
// huge request line, 2,000 ranges, pipelined searches, a stop under attack,
// and the usage reports' rules as `stats` shows them.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "RawHttp.h"
#include "TempDir.h"
#include "server/Catalogue.h"
#include "support/CodePage.h"
#include "wire/Crypto.h"

namespace kelvane::server {
namespace {

using kelvane::testing::ChildProcess;
using kelvane::testing::RunChild;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawAnswer;
using testing::RawConnection;
using ::testing::SizeIs;
using testing::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The built binary and the demo link list, both set by the build.
const std::string kServer = KELVANE_SERVER_PATH;
const std::string kDemoLinks = KELVANE_DEMO_LINKS;

// The server's resident memory in MiB.
long MemoryMiB(pid_t pid) {
  // VmRSS is given in kB: a line "VmRSS:  51200 kB" gives 51200 / 1024 = 50 MiB. The result is -1
  // when the file or the line is missing.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// One server over the demo catalogue for the whole suite.
class ServerAttackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    catalogue_ = dir_->File("catalogue.sqlite");
    // The demo links form the catalogue that the search counts below expect.
    ASSERT_EQ(RunChild(kServer, {"import", "--db", catalogue_, kDemoLinks}).Status, 0);
    server_ = Start({});
    ASSERT_TRUE(server_);
    // Every later Start overwrites port, so the suite server's port is kept in port_.
    port_ = port;
  }
  static void TearDownTestSuite() {
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(30s).Status, 0);
    server_.reset();
    dir_.reset();
  }

  // Starts a server on the catalogue; sets `port`.
  static std::unique_ptr<ChildProcess> Start(std::vector<std::string> extra) {
    std::vector<std::string> args = {"serve", "--db", catalogue_, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<ChildProcess>(kServer, args);
    // Waits up to 30 s for the first stdout line, which is the listening address.
    const auto lines = server->WaitForLines(1, 30s);
    if (!lines)
      return nullptr;
    port = testing::PortOf(lines->front());
    return server;
  }

  // A catalogue search on a fresh connection: its answer, within `bound`.
  static std::optional<RawAnswer> Search(int on, std::string_view keywords,
                                         std::chrono::milliseconds bound = 5s) {
    RawConnection client(on);
    // Send fails when the connection is gone, and also for an unopened connection, whose fd is -1.
    if (!client.Send(testing::Post("/KelvaneSearch", testing::SearchForm(keywords))))
      return std::nullopt;
    return client.Read(bound);
  }
  static bool Finds(int on, std::string_view keywords, size_t count) {
    const auto answer = Search(on, keywords);
    // parse throws on a body that is not JSON, which fails the test.
    return answer && answer->Status == 200 && nlohmann::json::parse(answer->Body).size() == count;
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::string catalogue_;
  static inline std::unique_ptr<ChildProcess> server_;
  static inline int port_ = 0;
  // Set by Start and read right after each Start call.
  static inline int port = 0;
};

// More slow clients than the server has threads for searches: some trickle
// their head, some their body, some say nothing. A search still gets its
// answer at once.
TEST_F(ServerAttackTest, SlowAndIdleConnectionsBeyondTheThreadsDelayNoSearch) {
  // RawConnection is move-only, so emplace_back builds each one in place.
  std::vector<RawConnection> attackers;
  for (int i = 0; i < 40; ++i) {
    attackers.emplace_back(port_);
    // Each of the 40 connections falls in one of three kinds: i % 3 == 0 sends an unfinished head,
    // 1 sends a full head that promises 100 body bytes but delivers 3, and 2 sends nothing. That
    // makes 14, 13 and 13 connections.
    if (i % 3 == 0)
      attackers.back().Send("POST /KelvaneSearch HTTP/1.1\r\nHost: x\r\n");
    else if (i % 3 == 1)
      attackers.back().Send("POST /KelvaneSearch HTTP/1.1\r\nContent-Length: 100\r\n\r\nGet");
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      // Feeds one byte every 100 ms to the unfinished heads at indices 0, 3, ..., 39.
      for (size_t i = 0; i < attackers.size(); i += 3)
        attackers[i].Send("X");
      std::this_thread::sleep_for(100ms);
    }
  });
  // Gives the server time to accept all 40 connections before timing starts.
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    EXPECT_TRUE(Finds(port_, "电驴", 1));
    // Each of the five searches must finish in under a second.
    EXPECT_LT(Clock::now() - start, 1s);
  }
  trickling = false;
  trickle.join();
}

TEST_F(ServerAttackTest, AChunkedBodyOf200MBGets413AndCostsNoMemory) {
  RawConnection client(port_);
  const long before = MemoryMiB(server_->Pid());
  ASSERT_TRUE(
      client.Send("POST /KelvaneSearch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::atomic<bool> sending{true};
  std::atomic<long long> sent{0};
  std::thread sender([&] {
    // The chunk size 10000 in hex is 65536, matching the 0x10000 bytes; each chunk is 65545 bytes
    // on the wire.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    // Stops at 200 MiB (200 << 20), when told to, or once the server stops taking bytes.
    while (sending && sent < 200ll << 20 && client.Send(chunk))
      sent += static_cast<long long>(chunk.size());
  });
  const auto answer = client.Read(10s);
  sending = false;
  sender.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 413);
  // The 413 must arrive before the whole 200 MiB has been sent.
  EXPECT_LT(sent.load(), 200ll << 20) << "the server read the whole body";
  EXPECT_LT(MemoryMiB(server_->Pid()) - before, 20);
  // The server must still answer an ordinary search afterwards.
  EXPECT_TRUE(Finds(port_, "电驴", 1));
}

TEST_F(ServerAttackTest, AMillionHeadersOrAHugeRequestLineGet431) {
  const long before = MemoryMiB(server_->Pid());
  auto attack = [&](const std::string& start, const std::string& piece) {
    RawConnection client(port_);
    client.Send(start);
    std::string block;
    // Builds a block of at least 1 MiB: 80,660 header lines of 13 bytes each, or 65,536 runs of 16
    // a's.
    while (block.size() < (1 << 20))
      block += piece;
    // Up to a million headers (or 100 MB of request line), until the server
    // answers and stops reading.
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      for (int i = 0; sending && i < 100 && client.Send(block); ++i) {
      }
    });
    const auto answer = client.Read(10s);
    sending = false;
    // A half-close wakes a send that is blocked on a full buffer, so the sender thread can be
    // joined.
    client.ShutdownSend();
    sender.join();
    // The result is 0 when no answer came within 10 s.
    return answer ? answer->Status : 0;
  };
  EXPECT_EQ(attack("GET /s.php HTTP/1.1\r\nHost: x\r\n", "X-Header: 1\r\n"), 431);
  EXPECT_EQ(attack("GET /", "aaaaaaaaaaaaaaaa"), 431);
  EXPECT_LT(MemoryMiB(server_->Pid()) - before, 20);
}

TEST_F(ServerAttackTest, TwoThousandRangesGetThePageOnce) {
  RawConnection plain(port_);
  // Fetches the page without a Range header, as the reference.
  plain.Send("GET /s.php?w=%E7%BA%AA%E5%BD%95%E7%89%87 HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto page = plain.Read();
  ASSERT_TRUE(page);
  std::string ranges = "bytes=0-0";
  // Builds bytes=0-0 followed by 1999 more ",0-0", which makes 2000 ranges.
  for (int i = 1; i < 2000; ++i)
    ranges += ",0-0";
  RawConnection client(port_);
  client.Send("GET /s.php?w=%E7%BA%AA%E5%BD%95%E7%89%87 HTTP/1.1\r\nHost: x\r\nRange: " + ranges +
              "\r\n\r\n");
  const auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  // The whole page must come back once, with status 200.
  EXPECT_EQ(answer->Body, page->Body);
  EXPECT_THAT(answer->Head, Not(HasSubstr("multipart")));
}

TEST_F(ServerAttackTest, PipelinedSearchesAreAllAnsweredInOrder) {
  RawConnection client(port_);
  const char* keywords[] = {"电驴", "纪录片", "不存在的资源", "城市漫步"};
  std::string burst;
  for (const char* words : keywords)
    burst += testing::Post("/KelvaneSearch", testing::SearchForm(words));
  ASSERT_TRUE(client.Send(burst));
  // The expected hit count for each keyword in the demo catalogue, in request order.
  const size_t counts[] = {1, 16, 0, 3};
  for (size_t i = 0; i < 4; ++i) {
    // Read keeps the bytes past each answer in pending_, so the next Read starts at the next
    // answer.
    const auto answer = client.Read();
    ASSERT_TRUE(answer) << keywords[i];
    EXPECT_THAT(nlohmann::json::parse(answer->Body), SizeIs(counts[i])) << keywords[i];
  }
}

TEST_F(ServerAttackTest, ConnectionsPerAddressAreCappedAndTheOptionRaisesTheCap) {
  auto server = Start({"--max-connections-per-address", "5"});
  ASSERT_TRUE(server);
  // Kept here because the Start above has overwritten port.
  const int capped = port;
  std::vector<RawConnection> held;
  for (int i = 0; i < 5; ++i)
    held.emplace_back(capped);
  // Gives the server time to register the five connections before the sixth one tries.
  std::this_thread::sleep_for(200ms);
  // A sixth connection must get no answer within 2 s.
  EXPECT_FALSE(Search(capped, "电驴", 2s)) << "a sixth connection is served";
  held.clear();
  // Gives the server time to see the five closes.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Finds(capped, "电驴", 1));

  // The default (64) lets 100 connections of one address hold only 64.
  std::vector<RawConnection> many;
  // These go to the suite's server, which runs with the default cap.
  for (int i = 0; i < 100; ++i)
    many.emplace_back(port_);
  std::this_thread::sleep_for(300ms);
  int open = 0;
  for (auto& connection : many)
    open += connection.EndsWithin(10ms) ? 0 : 1;
  EXPECT_EQ(open, 64);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(10s).Status, 0);
}

TEST_F(ServerAttackTest, SigtermUnderAttackEndsWithinTwoSeconds) {
  // A cap of 1000 lets all 300 connections below in.
  auto server = Start({"--max-connections-per-address", "1000"});
  ASSERT_TRUE(server);
  const int attacked = port;
  std::vector<RawConnection> attackers;
  for (int i = 0; i < 300; ++i) {
    attackers.emplace_back(attacked);
    // Odd i leave an unfinished head; even i send nothing at all.
    attackers.back().Send(i % 2 ? "GET / HTTP/1.1\r\nHost:" : "");
  }
  RawConnection body(attacked);
  // Promises 60000 body bytes and sends only 7.
  body.Send("POST /KelvaneSearch HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\nGetType");
  // The server must still answer while all these connections are held.
  ASSERT_TRUE(Finds(attacked, "电驴", 1));
  const auto start = Clock::now();
  server->Signal(SIGTERM);
  const auto result = server->Wait(10s);
  EXPECT_EQ(result.Status, 0) << result.Err;
  // Measured from the signal to the moment the process exits.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(ServerAttackTest, AnAddressThatCannotBeListenedOnEndsServeWithStatus4) {
  // The suite's server already holds port_, so this serve cannot listen on it.
  const auto taken = RunChild(
      kServer, {"serve", "--db", catalogue_, "--listen", "127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(taken.Status, 4);
  EXPECT_THAT(taken.Err, HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(port_)));
  EXPECT_EQ(RunChild(kServer, {"serve", "--db", catalogue_, "--listen", "192.0.2.1:0"}).Status, 4)
      << "not an address of this machine";
  // A name of this machine is as good as its address.
  ChildProcess named(kServer, {"serve", "--db", catalogue_, "--listen", "localhost:0"});
  const auto lines = named.WaitForLines(1, 30s);
  ASSERT_TRUE(lines);
  EXPECT_TRUE(Finds(testing::PortOf(lines->front()), "电驴", 1));
  named.Signal(SIGTERM);
  EXPECT_EQ(named.Wait(10s).Status, 0);
}

TEST(ServerUsageReportTest, NamesAreCheckedCappedAndShownEscaped) {
  TempDir dir;
  const std::string catalogue = dir.File("catalogue.sqlite");
  // A name with terminal escapes, as an older server may have stored it.
  OpenCatalogue(catalogue)->CountUsageReports(Today(), "\x1b[2Jevil\x07\xc2\x9b", 1);
  ChildProcess server(kServer, {"serve", "--db", catalogue, "--listen", "127.0.0.1:0"});
  const auto lines = server.WaitForLines(1, 30s);
  ASSERT_TRUE(lines);
  const int port = testing::PortOf(lines->front());
  auto report = [&](std::u16string_view name) {
    RawConnection client(port);
    client.Send(testing::Post("/Tongji", "AppName=" + ToUtf8(EncodeField(name)) +
                                             "&TongjiType=" + ToUtf8(EncodeField(u"1"))));
    const auto answer = client.Read();
    return answer ? answer->Status : 0;
  };
  // Accepted names are counted, while the name with an escape and the one of 65 characters get
  // 400.
  EXPECT_EQ(report(u"Kelvane"), 200);
  EXPECT_EQ(report(u"esc\u001b[31m"), 400);
  EXPECT_EQ(report(std::u16string(65, u'n')), 400);
  // Sends 1100 more distinct names, and each one must be accepted.
  for (int i = 0; i < 1100; ++i)
    ASSERT_EQ(report(u"app" + FromUtf8(std::to_string(i))), 200);
  // The server is stopped before stats reads the same catalogue.
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(30s).Status, 0);

  const auto stats = RunChild(kServer, {"stats", "--db", catalogue});
  ASSERT_EQ(stats.Status, 0) << stats.Err;
  const std::string day = Today();
  EXPECT_THAT(stats.Out, HasSubstr("  " + day + " \\x1B[2Jevil\\x07\\u{9B} 1\n"));
  EXPECT_THAT(stats.Out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(stats.Out, HasSubstr("  " + day + " Kelvane 1\n"));
  // Of the 1101 reports accepted here plus the stored one, 102 show under (other) rather than by
  // name.
  EXPECT_THAT(stats.Out, HasSubstr("  " + day + " (other) 102\n"));
  EXPECT_THAT(stats.Out, Not(HasSubstr("esc")));
}

}  // namespace
}  // namespace kelvane::server
