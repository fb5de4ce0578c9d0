// kelvane-server over PostgreSQL as a group runs it: two servers over one
// database while an import runs, every subcommand with a postgresql://
// address, and a database restarted under a load of searches.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "PostgresCluster.h"
#include "support/CodePage.h"
#include "wire/Crypto.h"

namespace kelvane::server {
namespace {

using kelvane::testing::ChildProcess;
using kelvane::testing::Lines;
using kelvane::testing::PostgresCluster;
using kelvane::testing::RunChild;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// The path of the built kelvane-server binary, which the build fixes at compile time.
const std::string kServer = KELVANE_SERVER_PATH;

// Returns 32 lowercase hex digits, zero-padded; Hash(255) is thirty zeros and then ff, and the
// 33rd byte holds the terminator. The value serves both as a link's hash and as the argument to
// remove.
std::string Hash(int number) {
  char hash[33];
  std::snprintf(hash, sizeof hash, "%032x", number);
  return hash;
}

// A list of `count` links named "<stem> <n>.mkv".
std::string WriteList(const std::filesystem::path& file, const std::string& stem, int first,
                      int count) {
  std::ofstream out(file);
  for (int n = first; n < first + count; ++n)
    out << "ed2k://|file|" << stem << ' ' << n << ".mkv|" << 1000 + n << '|' << Hash(n) << "|/\n";
  return file.string();
}

std::string FormBody(std::string_view keywords) {
  // Writes each code unit of the encoded field as %XX of its low eight bits, so u'A' becomes %41.
  // hex[4] holds the three characters and the terminator.
  auto form = [](const std::u16string& value) {
    std::string out;
    for (char16_t c : value) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
    return out;
  };
  // Sends GetType 1 with the keywords in Value1, the fields a catalogue search carries.
  return "GetType=" + form(kelvane::EncodeField(u"1")) +
         "&Value1=" + form(kelvane::EncodeField(FromUtf8(keywords)));
}

// The catalogue search of one server: the JSON array it answers, or a
// failure when the answer is missing, late or no JSON array.
::testing::AssertionResult Search(const std::string& base, std::string_view keywords,
                                  nlohmann::json* answer = nullptr) {
  httplib::Client client(base);
  client.set_connection_timeout(std::chrono::seconds(5));
  // With bounded timeouts, a server that hangs makes the check fail instead of blocking the test.
  client.set_read_timeout(std::chrono::seconds(20));
  const auto result =
      client.Post("/KelvaneSearch", FormBody(keywords), "application/x-www-form-urlencoded");
  if (!result)
    return ::testing::AssertionFailure() << "no answer from " << base;
  if (result->status != 200)
    return ::testing::AssertionFailure() << "status " << result->status;
  // The parse does not throw: bad JSON becomes a discarded value, which turns into a failure
  // result.
  const auto json = nlohmann::json::parse(result->body, nullptr, false);
  if (json.is_discarded() || !json.is_array())
    return ::testing::AssertionFailure() << "not a JSON array: " << result->body;
  if (answer)
    *answer = json;
  return ::testing::AssertionSuccess();
}

class Server {
 public:
  explicit Server(const std::string& uri)
      : process_(kServer, {"serve", "--db", uri, "--listen", "127.0.0.1:0"}) {
    // The server's first stdout line is its address. If none comes within 30 s, base_ stays empty,
    // and each test asserts against that.
    const auto lines = process_.WaitForLines(1, std::chrono::seconds(30));
    if (lines)
      base_ = lines->front();
  }
  ~Server() {
    // Tests that check the exit status call Stop themselves; otherwise SIGTERM is sent here.
    if (!stopped_)
      Stop();
  }
  const std::string& Base() const { return base_; }
  // The exit status after SIGTERM; what the server said on standard error
  // goes to `err`.
  int Stop(std::string* err = nullptr) {
    stopped_ = true;
    process_.Signal(SIGTERM);
    auto result = process_.Wait(std::chrono::seconds(30));
    if (err)
      *err = std::move(result.Err);
    return result.Status;
  }

 private:
  ChildProcess process_;
  std::string base_;
  bool stopped_ = false;
};

class PostgresServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped rather than failed when PostgreSQL is absent.
    if (PostgresCluster::ServerPrograms().empty())
      GTEST_SKIP() << "PostgreSQL's server programs (initdb, postgres) are not installed; "
                      "scripts/bootstrap installs them";
    cluster_ = std::make_unique<PostgresCluster>();
    uri_ = cluster_->CreateDatabase("shared");
    // A folder per pid keeps concurrent test runs from sharing list files.
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvane-pg-lists-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::unique_ptr<PostgresCluster> cluster_;
  std::string uri_;
  std::filesystem::path folder_;
};

TEST_F(PostgresServersTest, TwoServersAndAnImportAtOnceThenEverySubcommand) {
  // Imports 300 links, Old film 0 to Old film 299, before any server starts.
  const auto first = RunChild(kServer, {"import", "--db", uri_,
                                        WriteList(folder_ / "first.txt", "Old film", 0, 300)});
  ASSERT_EQ(first.Status, 0) << first.Err;
  EXPECT_THAT(first.Out, HasSubstr("新增 (added): 300\n"));

  Server a(uri_);
  Server b(uri_);
  ASSERT_FALSE(a.Base().empty());
  ASSERT_FALSE(b.Base().empty());

  // A second import of 30,000 links (two batches) while both servers answer.
  const std::string second = WriteList(folder_ / "second.txt", "New series", 1000, 30000);
  // Runs in its own thread so that the searches overlap it.
  auto import = std::async(std::launch::async, [&] {
    return RunChild(kServer, {"import", "--db", uri_, second});
  });
  std::atomic<bool> importing{true};
  std::atomic<int> answers{0};
  std::vector<std::future<void>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::async(std::launch::async, [&, i] {
      // The empty query and the one with a quote and SQL comment syntax must still get a JSON
      // array.
      const char* keywords[] = {"old film", "new series", "", "mkv", "' OR 1=1 --"};
      // Each client keeps going while the import runs and for at least 10 rounds, so the four
      // clients give at least 40 answers. (n + i) % 2 alternates between the servers and (n + i) %
      // 5 cycles through the keywords.
      for (int n = 0; importing || n < 10; ++n) {
        EXPECT_TRUE(Search((n + i) % 2 ? a.Base() : b.Base(), keywords[(n + i) % 5]));
        ++answers;
      }
    }));
  }
  const auto imported = import.get();
  // Cleared only after the import has finished; the clients then complete their remaining rounds.
  importing = false;
  for (auto& client : clients)
    client.get();
  ASSERT_EQ(imported.Status, 0) << imported.Err;
  EXPECT_THAT(imported.Out, HasSubstr("新增 (added): 30000\n"));
  EXPECT_GE(answers.load(), 40);

  for (const Server* server : {&a, &b}) {
    nlohmann::json answer;
    // Both servers must see the last imported link, number 30999, with size 1000 + 30999 = 31999.
    ASSERT_TRUE(Search(server->Base(), "new series 30999", &answer));
    ASSERT_THAT(answer, SizeIs(1));
    EXPECT_EQ(answer[0]["DIT_NAME"], "New series 30999.mkv");
    EXPECT_EQ(answer[0]["DIT_SIZE"], "31999");
    ASSERT_TRUE(Search(server->Base(), "new", &answer));
    // The answer holds 100 entries even though all 30000 new names match "new".
    ASSERT_THAT(answer, SizeIs(100));
    EXPECT_EQ(answer[0]["DIT_NAME"], "New series 30999.mkv");  // newest first
    ASSERT_TRUE(Search(server->Base(), "", &answer));
    EXPECT_FALSE(answer.empty());
  }

  // The same import again changes nothing.
  const auto again = RunChild(kServer, {"import", "--db", uri_, second});
  EXPECT_EQ(again.Status, 0);
  // Every hash is already stored, so nothing is added.
  EXPECT_THAT(again.Out, HasSubstr("已有 (already present): 30000\n"));

  // Checked through server b, which learns of the removal only through the shared database.
  const auto removed = RunChild(kServer, {"remove", "--db", uri_, Hash(30999)});
  EXPECT_EQ(removed.Status, 0) << removed.Err;
  nlohmann::json answer;
  ASSERT_TRUE(Search(b.Base(), "new series 30999", &answer));
  EXPECT_TRUE(answer.empty());

  const auto stats = RunChild(kServer, {"stats", "--db", uri_});
  EXPECT_EQ(stats.Status, 0) << stats.Err;
  // 300 + 30000, less the one removed link, gives 30299.
  EXPECT_THAT(stats.Out, HasSubstr("30299"));
  const auto exported = RunChild(kServer, {"export", "--db", uri_});
  EXPECT_EQ(exported.Status, 0) << exported.Err;
  const auto links = Lines(exported.Out);
  ASSERT_THAT(links, SizeIs(30299));
  // The first exported line is the first link imported.
  EXPECT_THAT(links.front(), HasSubstr("|Old film 0.mkv|"));

  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

TEST_F(PostgresServersTest, DatabaseRestartedUnderLoadOfSearches) {
  // Imports 500 links, Kept film 0 to Kept film 499.
  ASSERT_EQ(RunChild(kServer, {"import", "--db", uri_,
                               WriteList(folder_ / "list.txt", "Kept film", 0, 500)})
                .Status,
            0);
  Server server(uri_);
  ASSERT_FALSE(server.Base().empty());

  std::atomic<bool> running{true};
  std::vector<std::future<void>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::async(std::launch::async, [&] {
      // Every search must get a JSON array within Search's timeouts while the database is down,
      // even if the array is empty.
      while (running)
        EXPECT_TRUE(Search(server.Base(), "kept film"));  // possibly [], never late
    }));
  }
  // Searches run for 300 ms, the database stays down for 500 ms, and searches run for another 300
  // ms after the restart.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cluster_->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  cluster_->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  running = false;
  for (auto& client : clients)
    client.get();

  nlohmann::json answer;
  ASSERT_TRUE(Search(server.Base(), "kept film", &answer));
  // After the restart, the server answers from the database again: 100 entries for a query that
  // all 500 names match.
  EXPECT_THAT(answer, SizeIs(100));
  ASSERT_TRUE(Search(server.Base(), "kept 499", &answer));
  ASSERT_THAT(answer, SizeIs(1));
  EXPECT_EQ(answer[0]["DIT_NAME"], "Kept film 499.mkv");
  std::string said;
  // The server's stderr goes into the failure message.
  EXPECT_EQ(server.Stop(&said), 0) << said;
}

}  // namespace
}  // namespace kelvane::server
