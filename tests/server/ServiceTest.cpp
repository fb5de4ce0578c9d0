// The routes without a network: what a fault of the server answers against
// what bad input answers, the usage report's name rules, the cap on names
// per day, and counts written exactly once when a write fails half-way.
#include <atomic>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RawHttp.h"
#include "TempDir.h"
#include "server/Catalogue.h"
#include "server/Service.h"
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
  explicit FlakyCatalogue(Catalogue& real) : real_(real) {}
  AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
    return real_.AddBatch(entries);
  }
  std::int64_t Remove(std::string_view hash) override { return real_.Remove(hash); }
  std::vector<Entry> Search(std::string_view keywords, std::int64_t offset,
                            std::int64_t max) override {
    if (searchFault == 1)
      throw CatalogueError("the database went away");
    if (searchFault == 2)
      throw std::logic_error("a bug");
    return real_.Search(keywords, offset, max);
  }
  std::int64_t CountMatches(std::string_view keywords) override {
    return real_.CountMatches(keywords);
  }
  std::vector<Entry> Lucky(std::int64_t max) override { return real_.Lucky(max); }
  std::optional<Entry> ById(std::int64_t id) override { return real_.ById(id); }
  CatalogueStats Stats() override { return real_.Stats(); }
  void Export(const std::function<void(const Entry&)>& each) override { real_.Export(each); }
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

 private:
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
  ServiceTest()
      : real_(OpenCatalogue(dir_.File("catalogue.sqlite"))), flaky_(*real_), service_(flaky_, {}) {}

  static std::string Report(std::u16string_view name) {
    return "AppName=" + ToUtf8(EncodeField(name)) + "&TongjiType=" + ToUtf8(EncodeField(u"1"));
  }
  HttpAnswer Post(std::string_view path, std::string body) {
    HttpRequest request;
    request.Method = "POST";
    request.Target = std::string(path);
    ReadTarget(request.Target, request);
    request.Body = std::move(body);
    return service_.Handle(request);
  }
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

TEST(UsageAppNameTest, NamesAre1To64BytesOfPrintableText) {
  struct Case {
    std::u16string name;
    bool counted;
  };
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
  flaky_.writesLeft = 2;  // the searches and "a" are written, then the disk is full
  EXPECT_THROW(service_.FlushCounts(), CatalogueError);
  Post("/Tongji", Report(u"b"));
  EXPECT_THROW(service_.FlushCounts(), CatalogueError);
  flaky_.writesLeft = -1;
  service_.FlushCounts();
  service_.FlushCounts();
  const auto stats = real_->Stats();
  ASSERT_EQ(stats.SearchesPerDay.size(), 1u);
  EXPECT_EQ(stats.SearchesPerDay[0].Count, 5);
  const auto counts = Reports();
  EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 3}, {"c", 2}, {"d", 2}}));
}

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
