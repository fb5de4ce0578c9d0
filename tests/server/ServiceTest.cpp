// The routes without a network: what a fault of the server answers against
// what bad input answers, the usage report's name rules, the cap on names
// per day, counts written exactly once when a write fails half-way, and
// the search page's searches, headers and files.
#include <atomic>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RawHttp.h"
#include "TempDir.h"
#include "server/Catalogue.h"
#include "server/Service.h"
#include "server/WebFiles.h"
#include "support/CodePage.h"
#include "wire/Crypto.h"

namespace kelvane::server {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

// A catalogue over a real one whose writes of counts fail on demand, and
// whose search can break as a bug would.
class FlakyCatalogue : public Catalogue {
 public:
  // Forwards every call to the real catalogue. Adding, removing, ById, Stats and Export never
  // fail.
  explicit FlakyCatalogue(Catalogue& real) : real_(real) {}
  AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
    return real_.AddBatch(entries);
  }
  std::int64_t Remove(std::string_view hash) override { return real_.Remove(hash); }
  std::vector<Entry> Search(std::string_view keywords, std::int64_t offset,
                            std::int64_t max) override {
    // searchFault 1 stands for an unreachable database and makes Search, CountMatches,
    // CountEntries and Lucky throw CatalogueError. searchFault 2 stands for a bug and throws
    // logic_error from Search only.
    if (searchFault == 1)
      throw CatalogueError("the database went away");
    if (searchFault == 2)
      throw std::logic_error("a bug");
    return real_.Search(keywords, offset, max);
  }
  std::int64_t CountMatches(std::string_view keywords) override {
    ++counts;
    if (searchFault == 1)
      throw CatalogueError("the database went away");
    return real_.CountMatches(keywords);
  }
  std::int64_t CountEntries() override {
    ++entryCounts;
    if (searchFault == 1)
      throw CatalogueError("the database went away");
    return real_.CountEntries();
  }
  std::vector<Entry> Lucky(std::int64_t max) override {
    if (searchFault == 1)
      throw CatalogueError("the database went away");
    return real_.Lucky(max);
  }
  std::optional<Entry> ById(std::int64_t id) override { return real_.ById(id); }
  CatalogueStats Stats() override { return real_.Stats(); }
  void Export(const std::function<void(const Entry&)>& each) override { real_.Export(each); }
  // Both count writes pass through Write first, so a refused write never reaches the real
  // catalogue.
  void CountSearches(std::string_view day, std::int64_t count) override {
    Write();
    real_.CountSearches(day, count);
  }
  void CountUsageReports(std::string_view day, std::string_view appName,
                         std::int64_t count) override {
    Write();
    real_.CountUsageReports(day, appName, count);
  }

  // The writes that still succeed before they fail (negative: all do).
  int writesLeft = -1;
  int searchFault = 0;
  int counts = 0;       // calls of CountMatches
  int entryCounts = 0;  // calls of CountEntries

 private:
  // At zero, Write throws. Above zero, each call uses up one write, so writesLeft = 2 lets two
  // writes through and fails the third.
  void Write() {
    if (writesLeft == 0)
      throw CatalogueError("disk full");
    if (writesLeft > 0)
      --writesLeft;
  }
  Catalogue& real_;
};

class ServiceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the directory, then the real catalogue inside it, the
  // flaky wrapper around it, and the service using the wrapper.
  ServiceTest()
      : real_(OpenCatalogue(dir_.File("catalogue.sqlite"))), flaky_(*real_), service_(flaky_, {}) {}

  // Builds the usage report body as the program sends it: encoded fields converted to UTF-8, not
  // form-encoded.
  static std::string Report(std::u16string_view name) {
    return "AppName=" + ToUtf8(EncodeField(name)) + "&TongjiType=" + ToUtf8(EncodeField(u"1"));
  }
  // Fills a request by hand and uses ReadTarget to split the target into its parts. It then calls
  // Handle directly, with no socket involved.
  HttpAnswer Post(std::string_view path, std::string body) {
    HttpRequest request;
    request.Method = "POST";
    request.Target = std::string(path);
    ReadTarget(request.Target, request);
    request.Body = std::move(body);
    return service_.Handle(request);
  }
  HttpAnswer Get(std::string_view target) {
    HttpRequest request;
    request.Method = "GET";
    request.Target = std::string(target);
    ReadTarget(request.Target, request);
    return service_.Handle(request);
  }
  // Entries named "episode 1" to "episode N", oldest first.
  void AddEpisodes(int n) {
    std::vector<NewEntry> batch;
    for (int i = 1; i <= n; ++i) {
      char hash[33];
      // The hash is i written as 32 hex digits. A second call repeats the hashes 1..n, so it adds
      // only episodes past the earlier count: AddEpisodes(60) after 45 adds 15.
      std::snprintf(hash, sizeof hash, "%032x", i);
      const std::string name = "episode " + std::to_string(i);
      batch.push_back(NewEntry{name, "ed2k://|file|" + name + "|1000|" + hash + "|/", 1000, hash});
    }
    real_->AddBatch(batch);
  }
  // Sums each app name's report counts over all days.
  std::map<std::string, std::int64_t> Reports() {
    std::map<std::string, std::int64_t> counts;
    for (const auto& report : real_->Stats().UsageReportsPerDay)
      counts[report.AppName] += report.Count;
    return counts;
  }

  TempDir dir_;
  std::unique_ptr<Catalogue> real_;
  FlakyCatalogue flaky_;
  Service service_;
};

// An unreachable database answers a search with 200 and "[]", while a bug answers 500. Undecodable
// fields also find nothing. POST to an unknown path, or to the front page, gets 404.
TEST_F(ServiceTest, AFaultAnswers500ButAMissingDatabaseFindsNothingAndBadInputIsNoFault) {
  flaky_.searchFault = 1;
  auto away = Post("/KelvaneSearch", testing::SearchForm("film"));
  EXPECT_EQ(away.Status, 200);
  EXPECT_EQ(away.Body, "[]");
  flaky_.searchFault = 2;
  auto bug = Post("/KelvaneSearch", testing::SearchForm("film"));
  EXPECT_EQ(bug.Status, 500);
  flaky_.searchFault = 0;
  EXPECT_EQ(Post("/KelvaneSearch", "GetType=%%%&Value1=\xff\xfe").Body, "[]");
  EXPECT_EQ(Post("/nowhere", "").Status, 404);
  EXPECT_EQ(Post("/", "").Status, 404) << "the front page is GET only";
  EXPECT_EQ(service_.BodyLimit("POST", "/KelvaneSearch"), kMaxBody);
  EXPECT_EQ(service_.BodyLimit("GET", "/s.php"), kMaxBody);
}

TEST_F(ServiceTest, WebSearchOutcomes) {
  using Outcome = WebSearch::Outcome;
  AddEpisodes(45);
  struct Case {
    std::string keywords;
    std::int64_t page;
    Outcome result;
    std::int64_t total;
    std::string first;  // the first entry shown
  };
  // With 45 hits and 20 per page, newest first, page 1 runs from 45 down to 26 and page 3 holds
  // episodes 5 to 1. That makes 3 pages, and page 4 does not exist. Case does not matter. The
  // length limit of 256 is counted in characters, so 256 CJK characters pass.
  const Case cases[] = {
      {"episode", 1, Outcome::kFound, 45, "episode 45"},
      {"EPISODE", 3, Outcome::kFound, 45, "episode 5"},
      {"episode 7", 1, Outcome::kFound, 1, "episode 7"},
      {"episode", 4, Outcome::kNoSuchPage, 45, ""},
      {"episode", kMaxPage + 1, Outcome::kNoSuchPage, 45, ""},
      {"nothing", 1, Outcome::kNothingFound, 0, ""},
      {"", 1, Outcome::kNoKeywords, 0, ""},
      {" \t ", 1, Outcome::kNoKeywords, 0, ""},
      {"!?。，…", 1, Outcome::kNoWords, 0, ""},
      {std::string(256, 'e'), 1, Outcome::kNothingFound, 0, ""},
      {std::string(257, 'e'), 1, Outcome::kTooLong, 0, ""},
      {[] {
         std::string cjk;
         for (int i = 0; i < 256; ++i)
           cjk += "电";
         return cjk;
       }(),
       1, Outcome::kNothingFound, 0, ""},  // characters, not bytes
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.keywords.substr(0, 20) + " page " + std::to_string(test.page));
    const WebSearch search = service_.SearchForWeb(test.keywords, test.page);
    EXPECT_EQ(search.Result, test.result);
    EXPECT_EQ(search.Total, test.total);
    EXPECT_EQ(search.Entries.empty() ? "" : search.Entries[0].Name, test.first);
  }
  EXPECT_EQ(service_.SearchForWeb("episode", 3).Entries.size(), 5u);
  EXPECT_EQ(service_.SearchForWeb("episode", 2).Pages, 3);
  // A first page that holds every hit needs no count; a full one does, once
  // for all its pages and for keywords that search the same.
  flaky_.counts = 0;
  service_.SearchForWeb("episode 7", 1);
  EXPECT_EQ(flaky_.counts, 0);
  // "episode 1" matches 1 and 10 through 19, which is 11 entries. The second search differs only
  // in case and punctuation, so it reuses the same count, and CountMatches runs once.
  EXPECT_EQ(service_.SearchForWeb("episode 1", 2).Total, 11);
  EXPECT_EQ(service_.SearchForWeb("EPISODE 1!", 3).Total, 11);
  EXPECT_EQ(flaky_.counts, 1);
  // A count is kept for a while: 15 entries added meanwhile are not in it,
  // unless a page shows more than it says.
  AddEpisodes(60);
  EXPECT_EQ(service_.SearchForWeb("episode", 1).Total, 45);
  // Page 3 now reaches the 60th hit, which is beyond the cached 45, so the total rises to 60
  // without a new count.
  EXPECT_EQ(service_.SearchForWeb("episode", 3).Total, 60);
  EXPECT_EQ(flaky_.counts, 1);
}

// When the catalogue is unreachable, every web page answers 200 with a notice, while a bug still
// answers 500.
TEST_F(ServiceTest, WebPagesOfAFailedCatalogueSaySoWithout5xx) {
  AddEpisodes(3);
  flaky_.searchFault = 1;
  for (const char* target : {"/", "/search?q=episode", "/search?q=episode&page=2", "/lucky"}) {
    SCOPED_TRACE(target);
    const HttpAnswer answer = Get(target);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_THAT(answer.Body, ::testing::HasSubstr("暂时无法"));
  }
  flaky_.searchFault = 2;
  EXPECT_EQ(Get("/search?q=episode").Status, 500) << "a bug is a fault";
}

TEST_F(ServiceTest, WebAnswersCarryTheirPolicyAndCacheHeaders) {
  AddEpisodes(3);
  const std::string version(FindWebFile("style.css")->Version);
  struct Case {
    std::string target;
    int status;
    std::string type;
    std::string cache;
  };
  // A static file requested with its current version is cached for a year as immutable. A stale or
  // missing version gets no-cache. A path escaping the static folder gets a plain-text 404. The
  // favicon answers 204 with no type and a one-day cache. A non-numeric or huge page number still
  // answers 200.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "no-cache"},
      {"/search?q=episode&page=x", 200, "text/html; charset=utf-8", "no-cache"},
      {"/search?q=episode&page=99999999999999999999", 200, "text/html; charset=utf-8", "no-cache"},
      {"/lucky", 200, "text/html; charset=utf-8", "no-cache"},
      {"/static/style.css?v=" + version, 200, "text/css; charset=utf-8",
       "public, max-age=31536000, immutable"},
      {"/static/style.css?v=old", 200, "text/css; charset=utf-8", "no-cache"},
      {"/static/page.js", 200, "text/javascript; charset=utf-8", "no-cache"},
      {"/static/../Service.cpp", 404, "text/plain; charset=utf-8", "no-cache"},
      {"/favicon.ico", 204, "", "public, max-age=86400"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    HttpAnswer answer = Get(test.target);
    EXPECT_EQ(answer.Status, test.status);
    EXPECT_EQ(answer.ContentType, test.type);
    auto header = [&](const char* name) {
      for (const auto& [key, value] : answer.Headers) {
        if (key == name)
          return value;
      }
      return std::string();
    };
    // Every web answer must carry a policy starting with "default-src 'self';", which is 19
    // characters long, together with nosniff.
    EXPECT_EQ(header("Content-Security-Policy").substr(0, 19), "default-src 'self';");
    EXPECT_EQ(header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header("Cache-Control"), test.cache);
  }
  EXPECT_THAT(Get("/static/style.css").Body, ::testing::HasSubstr(":root"));
  EXPECT_THAT(Get("/search?q=episode&page=99999999999999999999").Body,
              ::testing::HasSubstr("找到 <strong>3</strong> 个资源"));
  // The front page counts the entries once in a while, not on every visit.
  flaky_.entryCounts = 0;
  for (int i = 0; i < 5; ++i)
    EXPECT_THAT(Get("/").Body, ::testing::HasSubstr("<strong>3</strong> 个电驴资源"));
  EXPECT_LE(flaky_.entryCounts, 1);
  // The index site's pages are the power search's, as they were.
  const HttpAnswer site = Get("/s.php?w=episode");
  EXPECT_TRUE(site.Headers.empty());
  EXPECT_THAT(site.Body, ::testing::HasSubstr("r/3.html"));
}

// Three pages of one search count as a single search. With the keywordless request not counted,
// the expected 2 is the paged search plus the lucky page.
TEST_F(ServiceTest, AWebSearchCountsOnceWhateverItsPages) {
  AddEpisodes(45);
  Get("/search?q=episode");
  Get("/search?q=episode&page=2");
  Get("/search?q=episode&page=3");
  Get("/search?q=%21%21");  // nothing to search for
  Get("/lucky");
  service_.FlushCounts();
  const auto stats = real_->Stats();
  ASSERT_EQ(stats.SearchesPerDay.size(), 1u);
  EXPECT_EQ(stats.SearchesPerDay[0].Count, 2);
}

TEST(UsageAppNameTest, NamesAre1To64BytesOfPrintableText) {
  struct Case {
    std::u16string name;
    bool counted;
  };
  // A name is counted only if it is 1 to 64 bytes of UTF-8 with no C0 or C1 control, no DEL and no
  // lone surrogate. For example, 21 '电' at 3 bytes each plus 'a' make 64 bytes, while 22 '电' make
  // 66.
  const Case cases[] = {
      {u"Kelvane", true},
      {u"电驴搜索 2.0", true},
      {std::u16string(64, u'a'), true},
      {std::u16string(21, u'电') + u"a", true},  // 64 bytes
      {u"", false},
      {std::u16string(65, u'a'), false},
      {std::u16string(22, u'电'), false},  // 66 bytes
      {u"bell\u0007", false},
      {u"csi\u009b31m", false},
      {u"del\u007f", false},
      {u"esc\u001b[2J", false},
      {u"lone \xd800 surrogate", false},
      {u"lone \xdc00", false},
  };
  for (const auto& test : cases)
    EXPECT_EQ(UsageAppName(test.name).has_value(), test.counted) << ToUtf8(test.name);
}

TEST_F(ServiceTest, AReportWithABadNameIs400AndStoresNothing) {
  // The name reaches the service through the wire's encoding (code page
  // 936), which carries C0 controls but no C1 and no lone surrogate.
  EXPECT_EQ(Post("/Tongji", Report(u"Kelvane")).Status, 200);
  EXPECT_EQ(Post("/Tongji", Report(u"esc\u001b[2J")).Status, 400);
  EXPECT_EQ(Post("/Tongji", Report(std::u16string(65, u'a'))).Status, 400);
  EXPECT_EQ(Post("/Tongji", Report(u"")).Status, 400);
  EXPECT_EQ(Post("/Tongji", "AppName=%%%").Status, 400);
  service_.FlushCounts();
  // Only the one valid report is stored; the three refused names and the unreadable body leave
  // nothing.
  EXPECT_EQ(Reports(), (std::map<std::string, std::int64_t>{{"Kelvane", 1}}));
}

TEST_F(ServiceTest, ADayCountsAThousandNamesAndTheRestAsOther) {
  // Two flushes: the cap holds across what the catalogue already has.
  for (int i = 0; i < 600; ++i)
    ASSERT_EQ(Post("/Tongji", Report(u"app " + FromUtf8(std::to_string(i)))).Status, 200);
  service_.FlushCounts();
  for (int i = 300; i < 1500; ++i)
    ASSERT_EQ(Post("/Tongji", Report(u"app " + FromUtf8(std::to_string(i)))).Status, 200);
  service_.FlushCounts();
  const auto counts = Reports();
  // The result is 1,000 named rows plus the kOtherApps row. "app 300" was reported once in each
  // round, which makes 2.
  EXPECT_EQ(counts.size(), 1001u);
  EXPECT_EQ(counts.at("app 0"), 1);
  EXPECT_EQ(counts.at("app 300"), 2);
  // 600 + 1200 reports; the first 1,000 names hold 900 + 400 of them.
  EXPECT_EQ(counts.at(std::string(kOtherApps)), 500);
}

TEST_F(ServiceTest, AFailedWriteIsRetriedWithoutCountingTwice) {
  for (int i = 0; i < 5; ++i)
    Post("/KelvaneSearch", testing::SearchForm("film"));
  for (const char16_t* name : {u"a", u"b", u"c", u"d"}) {
    Post("/Tongji", Report(name));
    Post("/Tongji", Report(name));
  }
  // The two writes allowed are the day's search count and name "a". Name "b" then fails, and the
  // second flush fails at once.
  flaky_.writesLeft = 2;  // the searches and "a" are written, then the disk is full
  EXPECT_THROW(service_.FlushCounts(), CatalogueError);
  Post("/Tongji", Report(u"b"));
  EXPECT_THROW(service_.FlushCounts(), CatalogueError);
  flaky_.writesLeft = -1;
  service_.FlushCounts();
  service_.FlushCounts();
  const auto stats = real_->Stats();
  ASSERT_EQ(stats.SearchesPerDay.size(), 1u);
  // After the retry the searches still count 5, not 10, and "a" counts 2. The extra "b" report
  // sent between the failures brings "b" to 3.
  EXPECT_EQ(stats.SearchesPerDay[0].Count, 5);
  const auto counts = Reports();
  EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 3}, {"c", 2}, {"d", 2}}));
}

// While no write succeeds, the service still holds at most 1,000 names waiting. The other 2,000 of
// the 3,000 reports go to kOtherApps, as the later successful flush shows.
TEST_F(ServiceTest, NamesWaitingForAnUnwritableCatalogueAreBounded) {
  flaky_.writesLeft = 0;
  for (int i = 0; i < 3000; ++i)
    Post("/Tongji", Report(u"name " + FromUtf8(std::to_string(i))));
  EXPECT_THROW(service_.FlushCounts(), CatalogueError);
  flaky_.writesLeft = -1;
  service_.FlushCounts();
  const auto counts = Reports();
  EXPECT_EQ(counts.size(), 1001u);
  EXPECT_EQ(counts.at(std::string(kOtherApps)), 2000);
}

}  // namespace
}  // namespace kelvane::server
