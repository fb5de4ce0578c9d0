// kelvane-server as users run it: import a list, serve it, and find exactly
// what was imported with kelvane-cli (catalogue search, lucky search, power
// search with links, link fetch); the HTTP answers to bad input; the end of
// the server on a signal; an import killed half-way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "TempDir.h"
#include "server/Catalogue.h"
#include "server/Ed2kLinks.h"
#include "server/ImportReaders.h"
#include "server/Keywords.h"
#include "support/CodePage.h"
#include "wire/Crypto.h"
#include "wire/IndexSite.h"

namespace kelvane::server {
namespace {

using kelvane::testing::ChildOptions;
using kelvane::testing::ChildProcess;
using kelvane::testing::Lines;
using kelvane::testing::RunChild;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::TempDir;

const std::string kServer = KELVANE_SERVER_PATH;
const std::string kCli = KELVANE_CLI_PATH;
const std::string kDemoLinks = KELVANE_DEMO_LINKS;
const std::string kFixtures = KELVANE_SERVER_FIXTURES;

// Name and link of every link in a list file, as import reads them.
std::map<std::string, std::string> LinksOf(const std::string& file, bool html = false) {
  std::map<std::string, std::string> links;
  std::ifstream in(file);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Incrementing before the call makes line numbers start at 1, matching import's "list.txt:3:"
    // messages. Lines that fail to read are dropped silently. Because emplace keeps the first link
    // when a name repeats, the map holds at most one link per name.
    ReadTextLine(line, html, ++number,
                 [&](NewEntry&& entry) { links.emplace(entry.Name, entry.Link); },
                 [](std::size_t, const std::string&) {});
  }
  return links;
}

// Builds a form body the way the program sends it: each field goes through EncodeField first, and
// the encoded result is then percent-encoded. The default type u"1" is the request type the search
// route answers; the bad-input test passes u"2" to get an unknown type.
std::string FormBody(std::string_view keywords, std::u16string_view type = u"1") {
  auto form = [](const std::u16string& value) {
    std::string out;
    for (char16_t c : value) {
      // Each unit of the encoded field is treated as a single byte. Letters and digits pass
      // through unchanged, and every other byte becomes %XX; for example '=' becomes "%3D".
      const char byte = static_cast<char>(c);
      if (std::isalnum(static_cast<unsigned char>(byte))) {
        out.push_back(byte);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(byte));
        out += hex;
      }
    }
    return out;
  };
  return "GetType=" + form(EncodeField(type)) + "&Value1=" + form(EncodeField(FromUtf8(keywords)));
}

class ServerProgramTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It imports the demo list and the HTML fixture into a fresh
  // catalogue; 42 is the number added across both files. It then starts one server that every test
  // below queries. Listening on port 0 lets the system pick a free port, and the server's first
  // output line is its base URL.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    catalogue_ = dir_->File("catalogue.sqlite");
    const auto imported = RunChild(
        kServer, {"import", "--db", catalogue_, kDemoLinks, kFixtures + "/page.html"});
    ASSERT_EQ(imported.Status, 0) << imported.Err;
    ASSERT_THAT(imported.Out, HasSubstr("新增 (added): 42\n"));
    server_ = std::make_unique<ChildProcess>(
        kServer, std::vector<std::string>{"serve", "--db", catalogue_, "--listen", "127.0.0.1:0"});
    const auto lines = server_->WaitForLines(1, std::chrono::seconds(30));
    ASSERT_TRUE(lines.has_value()) << "kelvane-server did not start";
    base_ = lines->front();
  }

  // SIGTERM must end the server with exit status 0. The server is released before the temporary
  // directory that holds its catalogue.
  static void TearDownTestSuite() {
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(std::chrono::seconds(30)).Status, 0);
    server_.reset();
    dir_.reset();
  }

  // Points kelvane-cli at this suite's server through its environment. The site URL ends in '/' so
  // that relative page paths such as "r/13.html", used below, join onto it.
  static ChildOptions AgainstServer() {
    ChildOptions options;
    options.Env["KELVANE_SERVICE_URL"] = base_;
    options.Env["KELVANE_SITE_URL"] = base_ + "/";
    return options;
  }

  // Opens a fresh client for each request and sends the body with the form content type.
  static httplib::Result Post(const std::string& path, const std::string& body) {
    httplib::Client client(base_);
    return client.Post(path.c_str(), body, "application/x-www-form-urlencoded");
  }

  // Posts a search and parses the answer as a JSON array whose items carry DIT_NAME, DIT_SIZE and
  // DIT_ED2K.
  static nlohmann::json Search(std::string_view keywords, std::u16string_view type = u"1") {
    const auto answer = Post("/KelvaneSearch", FormBody(keywords, type));
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    return nlohmann::json::parse(answer->body);
  }

  // These statics are shared by every test in the suite, so the tests only read from the catalogue
  // imported in SetUpTestSuite.
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::string catalogue_;
  static inline std::unique_ptr<ChildProcess> server_;
  static inline std::string base_;
};

TEST_F(ServerProgramTest, PrintsItsAddressOnLocalhost) {
  EXPECT_THAT(base_, StartsWith("http://127.0.0.1:"));
}

// Exactly three lines must match, newest first: episode 03 comes first and episode 01 last. Each
// line is name, size and link separated by tabs. links.at throws if the name is not in the demo
// list.
TEST_F(ServerProgramTest, CatalogueSearchFindsExactlyTheImportedLinksNewestFirst) {
  const auto links = LinksOf(kDemoLinks);
  const auto result = RunChild(kCli, {"search", "城市漫步"}, AgainstServer());
  EXPECT_EQ(result.Status, 0) << result.Err;
  const auto lines = Lines(result.Out);
  ASSERT_THAT(lines, SizeIs(3));
  const std::string newest = "示例资源_城市漫步纪录片_第03集.mkv";
  EXPECT_THAT(lines[0], StartsWith(newest + "\t696.00 MB \t" + links.at(newest)));
  EXPECT_THAT(lines[2], StartsWith("示例资源_城市漫步纪录片_第01集.mkv\t"));
}

// Every one of the 20 lucky picks must be a name and link pair from one of the two imported files.
// The fixture page is read as HTML, like import reads it. Collecting the links in a set checks
// that the 20 picks are distinct.
TEST_F(ServerProgramTest, LuckySearchPicksImportedLinks) {
  std::set<std::string> imported;
  for (const auto& [name, link] : LinksOf(kDemoLinks))
    imported.insert(name + "\t" + link);
  for (const auto& [name, link] : LinksOf(kFixtures + "/page.html", true))
    imported.insert(name + "\t" + link);
  const auto result = RunChild(kCli, {"search", "--lucky", "--json"}, AgainstServer());
  EXPECT_EQ(result.Status, 0) << result.Err;
  const auto lines = Lines(result.Out);
  ASSERT_THAT(lines, SizeIs(20));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    const auto item = nlohmann::json::parse(line);
    const std::string name = item["name"];
    const std::string link = item["ed2k"];
    EXPECT_THAT(imported, Contains(name + "\t" + link));
    seen.insert(link);
  }
  EXPECT_THAT(seen, SizeIs(20));
}

// The expected count is taken from the demo list through the same NameMatches rule. 16 hits span
// two site pages, and each output line must end with a size ending in "B" followed by that name's
// exact imported link.
TEST_F(ServerProgramTest, PowerSearchWithLinksReadsTheSitePages) {
  const auto links = LinksOf(kDemoLinks);
  const auto result = RunChild(kCli, {"search", "--power", "--links", "纪录片"}, AgainstServer());
  EXPECT_EQ(result.Status, 0) << result.Err;
  const auto lines = Lines(result.Out);
  size_t expected = 0;
  for (const auto& [name, link] : links)
    expected += NameMatches(name, "纪录片") ? 1 : 0;
  ASSERT_EQ(expected, 16u);
  ASSERT_THAT(lines, SizeIs(expected));  // two pages
  for (const auto& line : lines) {
    const auto name = line.substr(0, line.find('\t'));
    ASSERT_EQ(links.count(name), 1u) << line;
    EXPECT_THAT(line, ::testing::EndsWith("B\t" + links.at(name)));
  }
}

// The link printed for detail page r/13.html must equal the DIT_ED2K of the single search hit,
// which ties that page to this entry.
TEST_F(ServerProgramTest, LinkFetchReadsADetailPage) {
  const auto found = Search("数学分析 第1讲");
  ASSERT_THAT(found, SizeIs(1));
  const std::string page = "r/" + std::to_string(13) + ".html";
  const auto link = RunChild(kCli, {"link", page}, AgainstServer());
  EXPECT_EQ(link.Status, 0) << link.Err;
  EXPECT_EQ(link.Out, found[0]["DIT_ED2K"].get<std::string>() + "\n");
}

// The body is sent exactly as the program encodes it, without going through FormBody. The answer
// must be one entry with its size as a decimal string and a UTF-8 JSON content type.
TEST_F(ServerProgramTest, AnswersTheProgramsOwnEncodedRequest) {
  // "电驴", encoded as the catalogue worker sends it.
  const auto answer = Post("/KelvaneSearch", "GetType=%3D%3DMQ&Value1=vw%3D%3DtefC");
  ASSERT_TRUE(answer);
  const auto json = nlohmann::json::parse(answer->body);
  ASSERT_THAT(json, SizeIs(1));
  EXPECT_EQ(json[0]["DIT_NAME"], "示例资源_电驴使用入门.pdf");
  EXPECT_EQ(json[0]["DIT_SIZE"], "2516582");
  EXPECT_THAT(json[0]["DIT_ED2K"].get<std::string>(), StartsWith("ed2k://|file|"));
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

// Each body below must get status 200 with the body "[]" rather than an error status. The last
// check shows that 256 characters is still at or under the limit, while 257 is over.
TEST_F(ServerProgramTest, BadRequestsGetAnEmptyAnswerNeverAnError) {
  struct Case {
    const char* what;
    std::string body;
  };
  const std::string longKeywords(257, 'a');
  const Case cases[] = {
      {"malformed base64", "GetType=%3D%3DMQ&Value1=%25%25"},
      {"not base64 at all", "GetType=%3D%3DMQ&Value1=@@@@"},
      {"unknown request type", FormBody("纪录片", u"2")},
      {"no keywords field", "GetType=%3D%3DMQ"},
      {"empty body", ""},
      {"keywords over 256 characters", FormBody(longKeywords)},
      {"keywords with no token", FormBody("\" * - ( ) ;")},
  };
  for (const auto& test : cases) {
    const auto answer = Post("/KelvaneSearch", test.body);
    ASSERT_TRUE(answer) << test.what;
    EXPECT_EQ(answer->status, 200) << test.what;
    EXPECT_EQ(answer->body, "[]") << test.what;
  }
  EXPECT_THAT(Search(std::string(256, 'a')), SizeIs(0));  // at the limit: searched
}

// Words that look like query operators or SQL must still produce a JSON array, never an error.
TEST_F(ServerProgramTest, KeywordsAreNeverQuerySyntax) {
  for (const char* keywords :
       {"纪录片\" OR \"1", "纪录片 OR 音乐", "NEAR(纪录片 音乐)", "纪录片*", "' OR '1'='1",
        "\"; DROP TABLE entries; --", "{col}: 纪录片", "^纪录片", "纪录片 NOT 海洋"}) {
    const auto answer = Search(keywords);
    EXPECT_TRUE(answer.is_array()) << keywords;
  }
  // "OR" is a word like any other: no name holds a word starting with "or".
  EXPECT_THAT(Search("纪录片 OR 音乐"), SizeIs(0));
  // "NOT" is also a plain word, so requiring it leaves no hits, while the same two words without
  // it find 12.
  EXPECT_THAT(Search("纪录片 NOT 海洋"), SizeIs(0));
  EXPECT_THAT(Search("纪录片 海洋"), SizeIs(12));
}

// A body of 70 KiB must be refused with 413. Unknown paths and unknown entry ids get 404, and a
// malformed usage report gets 400. A search afterwards checks that none of these stopped the
// server.
TEST_F(ServerProgramTest, LimitsAndUnknownAddresses) {
  const auto big = Post("/KelvaneSearch", "GetType=" + std::string(70 * 1024, 'A'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  httplib::Client client(base_);
  const auto unknown = client.Get("/no/such/page");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  const auto noEntry = client.Get("/r/999999.html");
  ASSERT_TRUE(noEntry);
  EXPECT_EQ(noEntry->status, 404);
  const auto badReport = Post("/Tongji", "AppName=%%%");
  ASSERT_TRUE(badReport);
  EXPECT_EQ(badReport->status, 400);
  // The server still answers.
  EXPECT_THAT(Search("电驴"), SizeIs(1));
}

// Names containing markup must be HTML-escaped on both the result list and the detail page. On the
// detail page the link sits in the href with only its angle brackets percent-encoded, and an
// unmatched search shows the zero-results line.
TEST_F(ServerProgramTest, SitePagesEscapeNamesAndCarryTheRawLink) {
  httplib::Client client(base_);
  const auto page = client.Get("/s.php?w=bold&order=0");
  ASSERT_TRUE(page);
  EXPECT_THAT(page->body, HasSubstr("&lt;b&gt;bold&lt;/b&gt;.txt</a>"));
  EXPECT_THAT(page->body, Not(HasSubstr("<b>bold")));
  EXPECT_THAT(page->body, HasSubstr("找到1个资源，"));
  const auto markup = client.Get("/s.php?w=%3Cscript%3E&order=0");
  ASSERT_TRUE(markup);
  EXPECT_THAT(markup->body, Not(HasSubstr("<script>")));
  EXPECT_THAT(markup->body, HasSubstr(ToUtf8(wire::ZeroResultsLine())));

  const auto found = Search("bold");
  ASSERT_THAT(found, SizeIs(1));
  const auto detail = client.Get("/r/42.html");
  ASSERT_TRUE(detail);
  EXPECT_THAT(detail->body,
              HasSubstr("<a href=\"ed2k://|file|%3Cb%3Ebold%3C/b%3E.txt|42|718293A4B5C6D7E8F901122334455667|/\">"));
  EXPECT_THAT(detail->body, HasSubstr("<h1>&lt;b&gt;bold&lt;/b&gt;.txt</h1>"));
}

// Four raw connections each announce a 100-byte body but send only three bytes of it, then stall.
// A normal search made meanwhile must still get its answer. The sockets are closed only after
// that.
TEST_F(ServerProgramTest, ASlowClientHoldsUpNobody) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is read from the base URL after its last ':'.
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(base_.substr(base_.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string start = "POST /KelvaneSearch HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nGet";
    ASSERT_GT(write(fd, start.data(), start.size()), 0);
    sockets.push_back(fd);
  }
  EXPECT_THAT(Search("电驴"), SizeIs(1));
  for (int fd : sockets)
    close(fd);
}

// An own server for the counts, which reach the catalogue at the latest
// when the server ends.
TEST(ServerCountsTest, SearchesAndUsageReportsAreCountedPerDay) {
  TempDir dir;
  const std::string catalogue = dir.File("catalogue.sqlite");
  ChildProcess server(kServer, {"serve", "--db", catalogue, "--listen", "127.0.0.1:0"});
  const auto lines = server.WaitForLines(1, std::chrono::seconds(30));
  ASSERT_TRUE(lines.has_value());
  httplib::Client client(lines->front());
  for (int i = 0; i < 3; ++i)
    client.Post("/KelvaneSearch", FormBody("x"), "application/x-www-form-urlencoded");
  // The usage report body as the program sends it: not form-encoded.
  const std::string report = "AppName=" + ToUtf8(EncodeField(u"Kelvane")) +
                             "&TongjiType=" + ToUtf8(EncodeField(u"1"));
  const auto answer = client.Post("/Tongji", report, "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(std::chrono::seconds(30)).Status, 0);
  const auto stats = RunChild(kServer, {"stats", "--db", catalogue});
  EXPECT_EQ(stats.Status, 0) << stats.Err;
  const std::string day = Today();
  EXPECT_THAT(stats.Out, HasSubstr("\n  " + day + " 3\n"));
  EXPECT_THAT(stats.Out, HasSubstr("\n  " + day + " Kelvane 1\n"));
}

TEST(ServerCommandsTest, ExitStatusesRemoveAndExport) {
  TempDir dir;
  const std::string catalogue = dir.File("catalogue.sqlite");
  const std::string list = dir.Write(
      "list.txt",
      "ed2k://|file|one|10|0123456789abcdef0123456789abcdef|/\n"
      "ed2k://|file|two|20|1123456789abcdef0123456789abcdef|/\n"
      "ed2k://|file|bad|x|2123456789abcdef0123456789abcdef|/\n");
  // A list with one bad line still adds the two good lines, exits with status 1 and names the
  // failing line as file:line.
  auto imported = RunChild(kServer, {"import", "--db", catalogue, list});
  EXPECT_EQ(imported.Status, 1);
  EXPECT_THAT(imported.Out, HasSubstr("新增 (added): 2\n"));
  EXPECT_THAT(imported.Out, HasSubstr(list + ":3: size is not a number"));
  // Exit statuses: 3 for an unreadable list, 2 when --db is missing, 3 when --db is a file that is
  // not a catalogue, and 2 for a hash that is too short.
  EXPECT_EQ(RunChild(kServer, {"import", "--db", catalogue, dir.File("missing.txt")}).Status, 3);
  EXPECT_EQ(RunChild(kServer, {"import", catalogue}).Status, 2);
  EXPECT_EQ(RunChild(kServer, {"import", "--db", list, list}).Status, 3);  // no catalogue
  EXPECT_EQ(RunChild(kServer, {"remove", "--db", catalogue, "0123"}).Status, 2);

  // The hash is given in capitals but removes "one", whose link holds it in lower case. Export
  // then prints only "two".
  const auto removed =
      RunChild(kServer, {"remove", "--db", catalogue, "0123456789ABCDEF0123456789ABCDEF"});
  EXPECT_EQ(removed.Status, 0) << removed.Err;
  const auto exported = RunChild(kServer, {"export", "--db", catalogue});
  EXPECT_EQ(exported.Status, 0);
  EXPECT_EQ(exported.Out, "ed2k://|file|two|20|1123456789abcdef0123456789abcdef|/\n");

  const auto version = RunChild(kServer, {"--version"});
  EXPECT_THAT(version.Out, StartsWith("kelvane-server " KELVANE_VERSION));
}

TEST(ServerImportTest, KilledHalfWayKeepsTheCommittedBatchesAndRunsAgainToTheEnd) {
  TempDir dir;
  const std::string catalogue = dir.File("catalogue.sqlite");
  // Each of the 100,000 links has a distinct 32-hex-digit hash and size, so their order in the
  // list can be checked against the catalogue.
  constexpr int kLinks = 100000;
  std::string text;
  std::vector<std::string> links;
  for (int i = 0; i < kLinks; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "ed2k://|file|file %d.avi|%d|%032x|/", i, 1000 + i, i);
    links.push_back(line);
    text += line;
    text += '\n';
  }
  const std::string list = dir.Write("list.txt", text);
  {
    ChildProcess import(kServer, {"import", "--db", catalogue, list});
    // Wait for the first committed batch, then kill.
    for (int i = 0; i < 1800; ++i) {  // 90 s: a sanitizer build is slow
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      try {
        if (OpenCatalogue(catalogue)->Stats().Entries > 0)
          break;
      } catch (const CatalogueError&) {
        // not created yet
      }
    }
    import.Signal(SIGKILL);
    import.Wait();
  }
  std::vector<std::string> kept;
  OpenCatalogue(catalogue)->Export([&](const Entry& entry) { kept.push_back(entry.Link); });
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), static_cast<size_t>(kLinks)) << "the import ended before the kill";
  // What survives the kill must be a whole number of 20,000-link batches and the exact prefix of
  // the list, in list order.
  EXPECT_EQ(kept.size() % 20000, 0u) << "only whole batches";
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), links.begin()));

  // A second import of the same list must add only the missing links and report the kept ones as
  // already present. For example, 20,000 kept means 80,000 added. That brings the total to
  // 100,000.
  const auto again = RunChild(kServer, {"import", "--db", catalogue, list});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_THAT(again.Out, HasSubstr("新增 (added): " + std::to_string(kLinks - kept.size()) + "\n"));
  EXPECT_THAT(again.Out, HasSubstr("已有 (already present): " + std::to_string(kept.size()) + "\n"));
  EXPECT_EQ(OpenCatalogue(catalogue)->Stats().Entries, kLinks);
}

}  // namespace
}  // namespace kelvane::server
