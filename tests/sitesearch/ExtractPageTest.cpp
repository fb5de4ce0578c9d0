// The result-page scraper against the fixture index site and service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "CatalogueService.h"
#include "IndexSite.h"
#include "MessageSink.h"
#include "SocketServers.h"
#include "WorkerTestSupport.h"
#include "core/UnitGlobalVars.h"
#include "sitesearch/RSearchThread.h"
#include "sitesearch/SiteText.h"
#include "support/CodePage.h"
#include "support/Lifetime.h"
#include "support/StopSignal.h"
#include "wire/IndexSite.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using fixtures::CountText;
using fixtures::IndexSite;
using fixtures::MakePages;
using fixtures::SitePage;
using testing_support::E1LinesContaining;
using testing_support::UniqueKeywords;

// What one search reported to the window.
struct Outcome {
  // The WParam codes, in arrival order.
  std::vector<std::intptr_t> codes;
  std::intptr_t count = -1;  // LParam of code 2
  std::vector<std::vector<TSearchObj>> pages;
  // Pointers are kept beside the copies so a test can check that these very objects are also held
  // in ResultList.
  std::vector<std::vector<TSearchObj*>> pageRecords;  // the records themselves
};

// Only ThreadOverPage messages may carry a payload. Each page's records are read under the list's
// lock, copied by value into `pages` and kept by address in `pageRecords`. The messages are
// cleared so the next run starts empty.
Outcome Collect(std::vector<TMessage>& messages) {
  Outcome outcome;
  for (TMessage& message : messages) {
    EXPECT_EQ(message.Msg, UM_THREADOVER);
    outcome.codes.push_back(message.WParam);
    if (message.WParam == ThreadOverCount) {
      outcome.count = message.LParam;
    }
    if (message.WParam != ThreadOverPage) {
      EXPECT_FALSE(message.Payload) << "code " << message.WParam << " carries nothing";
      continue;
    }
    auto data = message.Payload.Take<TThreadMessageData>();
    EXPECT_NE(data, nullptr);
    if (!data || !data->ResultObjects) {
      continue;
    }
    EXPECT_EQ(data->ResultData, "");
    EXPECT_EQ(data->ResultObject, nullptr);
    auto records = data->ResultObjects->Lock();
    outcome.pageRecords.emplace_back(records->begin(), records->end());
    outcome.pages.emplace_back();
    for (TSearchObj* record : *records) {
      outcome.pages.back().push_back(*record);
    }
  }
  messages.clear();
  return outcome;
}

// Builds an expected code sequence: Codes({ThreadOverCount}, 2, ThreadOverDone) gives Count, Page,
// Page, Done.
std::vector<std::intptr_t> Codes(std::initializer_list<std::intptr_t> head, int pages,
                                 std::intptr_t last) {
  std::vector<std::intptr_t> codes(head);
  codes.insert(codes.end(), static_cast<size_t>(pages), ThreadOverPage);
  codes.push_back(last);
  return codes;
}

class ExtractPageTest : public ::testing::Test {
 protected:
  // Points the usage report at the fixture service before every test, which also undoes a test
  // that changed it.
  void SetUp() override { UsageReportUrl = FromUtf8(service_.UsageUrl()); }
  void TearDown() override {
    RestartMessaging();
    AllowTransfers();
  }

  // Points the worker at this site through KELVANE_SITE_URL, overwriting any earlier value, and
  // returns without waiting.
  void Start(IndexSite& site, const std::string& keywords) {
    ::setenv("KELVANE_SITE_URL", site.Root().c_str(), 1);
    auto* worker = TThread::Create<TZYHExtractPageThread>();
    worker->SetKeyWords(ToAnsi(FromUtf8(keywords)));
    worker->SetMainHandle(sink_.Handle());
    worker->Start();
  }

  // Waits up to 60 s for every worker, then collects and clears the messages.
  Outcome Run(IndexSite& site, const std::string& keywords) {
    Start(site, keywords);
    EXPECT_TRUE(sink_.WaitForWorkers(60s));
    return Collect(sink_.Messages());
  }

  // The address of result page `page` of a search for `encoded` keywords.
  static std::u16string PageUrl(const IndexSite& site, const std::string& encoded, int page) {
    // Builds the address that pages from 1 up are fetched with; the first request of a search has
    // no page parameter, as the query list below shows.
    return FromUtf8(site.Root() + "s.php?w=" + encoded + "&order=0&page=" + std::to_string(page));
  }

  fixtures::CatalogueService service_;
  fixtures::MessageSink sink_;
};

// Each case builds a fresh site and unique keywords, so request counts and log lines belong to
// that case alone. The rows show the count rule: 95 reports 95, and 1,234 or 101 report 100, each
// with ten result pages and eleven site requests (the first search page plus pages 1 to 10). A
// zero count ends with Done after one request. A missing marker, no digit or a too large number
// each end in Error with exactly one logged line.
TEST_F(ExtractPageTest, CountDecidesPagesAndEndCode) {
  const struct {
    const char* why;
    std::function<void(IndexSite&)> setup;
    std::vector<std::intptr_t> codes;
    std::intptr_t count;
    size_t siteRequests;
    bool logged;
  } cases[] = {
      {"zero-results line", [](IndexSite&) {}, {ThreadOverNothing}, -1, 1, false},
      {"redirect script",
       [](IndexSite& s) { s.SetRedirectScript(); },
       {ThreadOverNothing},
       -1,
       1,
       false},
      {"1,234", [](IndexSite& s) { s.SetCountText(CountText(1234)); },
       Codes({ThreadOverCount}, 10, ThreadOverDone), 100, 11, false},
      {"95", [](IndexSite& s) { s.SetCountText(CountText(95)); },
       Codes({ThreadOverCount}, 10, ThreadOverDone), 95, 11, false},
      {"101", [](IndexSite& s) { s.SetCountText(CountText(101)); },
       Codes({ThreadOverCount}, 10, ThreadOverDone), 100, 11, false},
      {"0 with another time text",
       [](IndexSite& s) { s.SetCountText("找到0个资源，用时0.01秒"); },
       {ThreadOverCount, ThreadOverDone},
       0,
       1,
       false},
      {"no count marker",
       [](IndexSite& s) { s.RemoveCountLine(); },
       {ThreadOverError},
       -1,
       1,
       true},
      {"no digit",
       [](IndexSite& s) { s.SetCountText("找到很多个资源，用时1秒"); },
       {ThreadOverError},
       -1,
       1,
       true},
      {"count too large",
       [](IndexSite& s) { s.SetCountText(CountText(3000000000ll)); },
       {ThreadOverError},
       -1,
       1,
       true},
  };
  for (const auto& c : cases) {
    IndexSite site;
    c.setup(site);
    const std::string keywords = UniqueKeywords("count");
    const Outcome outcome = Run(site, keywords);
    EXPECT_EQ(outcome.codes, c.codes) << c.why;
    EXPECT_EQ(outcome.count, c.count) << c.why;
    EXPECT_EQ(site.SearchRequests().size(), c.siteRequests) << c.why;
    EXPECT_EQ(E1LinesContaining(keywords).size(), c.logged ? 1u : 0u) << c.why;
  }
}

// The expected 124 is 1234 divided by 10 and rounded up.
TEST_F(ExtractPageTest, CountIsKeptInTheGlobals) {
  IndexSite site;
  site.SetCountText(CountText(1234));
  Run(site, "x");
  EXPECT_EQ(TotalResultCount, 1234);
  EXPECT_EQ(PageCount, 124);
}

TEST_F(ExtractPageTest, SendsUsageReportThenTheSiteRequests) {
  IndexSite site;
  site.SetResults(MakePages(2, 3));
  // The space survives, "+" is encoded, and a character that code page 936
  // lacks is already a "?" in the keywords.
  const Outcome outcome = Run(site, "电驴 a+b😀");
  EXPECT_EQ(outcome.codes, Codes({ThreadOverCount}, 2, ThreadOverDone));

  // The usage report goes first, as one POST to the service with a form body and neither
  // User-Agent nor Referer.
  const auto usage = service_.UsageRequests();
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].Method, "POST");
  EXPECT_EQ(usage[0].Body, "AppName=FuZQ==S2Vsdm&TongjiType===MQ");
  EXPECT_EQ(usage[0].ContentType, "application/x-www-form-urlencoded");
  EXPECT_FALSE(usage[0].HasHeader("User-Agent"));
  EXPECT_FALSE(usage[0].HasHeader("Referer"));

  // The expected keyword form: percent-encoded, with the space as "+", "+" as %2B and the "?" as
  // %3F.
  const std::string encoded = "%E7%94%B5%E9%A9%B4+a%2Bb%3F";
  const auto requests = site.Requests();
  // Three requests: the first search page without a page number, then pages 1 and 2. All share one
  // client port, so one connection is reused, and each request sends the site root as Referer.
  ASSERT_EQ(requests.size(), 3u);
  const std::string queries[] = {"w=" + encoded + "&order=0", "w=" + encoded + "&order=0&page=1",
                                 "w=" + encoded + "&order=0&page=2"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Method, "GET");
    EXPECT_EQ(requests[i].Path, "/s.php");
    EXPECT_EQ(requests[i].Query, queries[i]);
    EXPECT_EQ(requests[i].Header("User-Agent"), wire::kSiteAgent);
    EXPECT_EQ(requests[i].Header("Referer"), site.Root());
    EXPECT_EQ(requests[i].RemotePort, requests[0].RemotePort) << "one client, one connection";
  }
  ASSERT_EQ(outcome.pages.size(), 2u);
  // Records of page 2 carry that page's address as Referer, and the keywords after the code-page
  // round trip, "?" included.
  EXPECT_EQ(outcome.pages[1][0].Referer, PageUrl(site, encoded, 2));
  EXPECT_EQ(outcome.pages[1][0].KeyWords, u"电驴 a+b?");
}

// Twelve pages exist but only ten are fetched: 1 usage report + 1 first search page + 10 result
// pages = 12 requests. SearchRequests()[1] is page 1 even though the first search page was already
// read.
TEST_F(ExtractPageTest, TenPagesTakeTwelveRequests) {
  IndexSite site;
  site.SetResults(MakePages(12, 10));
  const Outcome outcome = Run(site, "many");
  EXPECT_EQ(outcome.count, 100);
  EXPECT_EQ(outcome.pages.size(), 10u);
  EXPECT_EQ(site.SearchRequests().size() + service_.UsageRequests().size(), 12u);
  EXPECT_EQ(site.SearchRequests()[1].QueryValue("page"), "1") << "page 1 is fetched again";
  EXPECT_EQ(site.SearchRequests()[10].QueryValue("page"), "10");
}

// Neither an error status nor a refused connection at the usage address changes the codes.
TEST_F(ExtractPageTest, FailedUsageReportDoesNotStopTheSearch) {
  service_.SetUsageAnswer({500, "no"});
  IndexSite site;
  site.SetResults(MakePages(1, 1));
  EXPECT_EQ(Run(site, "x").codes, Codes({ThreadOverCount}, 1, ThreadOverDone));

  // Changes the global for the rest of this test only; SetUp sets it again before the next test.
  UsageReportUrl = FromUtf8(fixtures::RefusingUrl() + "/Tongji");
  EXPECT_EQ(Run(site, "x").codes, Codes({ThreadOverCount}, 1, ThreadOverDone));
}

// Records without a link keep their raw, empty SearchUrl but get empty KeyWords and Caption. Every
// record carries page 1's address as Referer and has no address, control name or handle yet.
TEST_F(ExtractPageTest, OneRecordPerCellOfEveryResultTable) {
  IndexSite site;
  SitePage records = {
      {"一", "/detail/1.html", "1.5 MB"},
      {"二", "", "2 KB"},
      {"三", "x/3.html", ""},
      {"四", "", ""},
      {"五", "//h/5", "5 GB"},
      {"六", "/6", "6.0 MB"},
  };
  site.SetResults({records}, 3);
  const Outcome outcome = Run(site, "cells");
  ASSERT_EQ(outcome.pages.size(), 1u);
  const auto& page = outcome.pages[0];
  ASSERT_EQ(page.size(), 6u);

  const std::u16string referer = PageUrl(site, "cells", 1);
  for (size_t i = 0; i < page.size(); ++i) {
    const bool linked = !records[i].Href.empty();
    EXPECT_EQ(page[i].Referer, referer);
    EXPECT_EQ(page[i].KeyWords, linked ? u"cells" : u"") << i;
    EXPECT_EQ(page[i].Caption, linked ? FromUtf8(records[i].Caption) : u"") << i;
    EXPECT_EQ(page[i].SearchUrl, FromUtf8(records[i].Href)) << i;
    EXPECT_EQ(page[i].eMuleAddr, u"");
    EXPECT_EQ(page[i].DeatilsControlName, u"");
    EXPECT_EQ(page[i].Handle, 0u);
  }
  // Size is the size prefix plus the cell's size text. page[2] has none and page[3] has none
  // either, so it takes "5 GB" from page[4], the next size before the table ends.
  EXPECT_EQ(page[0].Size, u"文件大小：1.5 MB");
  EXPECT_EQ(page[1].Size, u"文件大小：2 KB");
  // Without a size of its own a cell takes the next size up to the table's end.
  EXPECT_EQ(page[2].Size, u"文件大小：5 GB");
  EXPECT_EQ(page[5].Size, u"文件大小：6.0 MB");

  // Every record is kept in ResultList as well.
  auto all = ResultList.Lock();
  // Checks identity, not equal values: each page record's address must be one of ResultList's.
  for (TSearchObj* record : outcome.pageRecords[0]) {
    EXPECT_TRUE(std::any_of(all->begin(), all->end(),
                            [record](const auto& kept) { return kept.get() == record; }));
  }
}

// Each case serves one page with a count of 1, so the end code is Done whether or not a result
// table is found.
TEST_F(ExtractPageTest, PageCases) {
  const std::string start =
      "<html><body>\n<table width=\"100%\"><tr><td align=\"right\" nowrap "
      "style=\"padding-right:10px\">找到1个资源，用时0秒</td></tr></table>\n";
  const std::string tag =
      "style=\"width:700px;word-break:break-all;word-wrap:break-word\" border=\"0\" "
      "cellpadding=\"0\" cellspacing=\"0\"";
  // Wraps one cell in a table with the given start tag.
  auto table = [](const std::string& startTag, const std::string& cell) {
    return startTag + "<tr>" + cell + "</tr></table>\n";
  };
  const struct {
    const char* why;
    std::string body;
    std::vector<std::u16string> captions;
    std::vector<std::u16string> sizes;
  } cases[] = {
      {"no result table", "<table><tr><td><a href=\"/1\">x</a></td></tr></table>", {}, {}},
      {"last link of a cell wins",
       table("<table " + tag + ">", "<td><a href=\"/1\">one</a> <a href=\"/2\">two</a></td>"),
       {u"two"},
       {u"<a href=\"/1\">one</a> <a href=\"/2\">two</a></td></tr></table>"}},
      {"tag differing in letter case is taken",
       table("<TABLE STYLE=\"WIDTH:700px;word-break:break-all;word-wrap:break-word\" BORDER=\"0\" "
             "cellpadding=\"0\" cellspacing=\"0\">",
             "<td><a href=\"/1\">upper</a>文件大小：3 MB</td>"),
       {u"upper"},
       {u"文件大小：3 MB"}},
      {"tag with other attribute order is skipped",
       table("<table border=\"0\" style=\"width:700px;word-break:break-all;word-wrap:break-word\" "
             "cellpadding=\"0\" cellspacing=\"0\">",
             "<td><a href=\"/1\">x</a></td>"),
       {},
       {}},
      {"tag with other spacing is skipped",
       table("<table  " + tag + ">", "<td><a href=\"/1\">x</a></td>"),
       {},
       {}},
      {"every matching table is used",
       table("<table " + tag + ">", "<td><a href=\"/1\">a</a></td>") +
           table("<table " + tag + ">", "<td><a href=\"/2\">b</a></td>"),
       {u"a", u"b"},
       {u"<a href=\"/1\">a</a></td></tr></table>", u"<a href=\"/2\">b</a></td></tr></table>"}},
  };
  // The expected sizes show that a cell without the size prefix gets the text from its first link
  // through the table's end. The start tag must match exactly except for letter case, so other
  // spacing or attribute order finds no table.
  for (const auto& c : cases) {
    IndexSite site;
    site.SetCountText(CountText(1));
    site.SetPageHtml(1, start + c.body + "</body></html>");
    const Outcome outcome = Run(site, "x");
    EXPECT_EQ(outcome.codes, Codes({ThreadOverCount}, 1, ThreadOverDone)) << c.why;
    ASSERT_EQ(outcome.pages.size(), 1u) << c.why;
    std::vector<std::u16string> captions;
    std::vector<std::u16string> sizes;
    for (const TSearchObj& record : outcome.pages[0]) {
      captions.push_back(record.Caption);
      sizes.push_back(record.Size);
    }
    EXPECT_EQ(captions, c.captions) << c.why;
    EXPECT_EQ(sizes, c.sizes) << c.why;
  }
}

// Five pages of two records: pages 1 and 2 are reported, page 3 answers 503, and the search ends
// with Error. That makes four site requests (the first page and pages 1 to 3), and one log line
// that names the status.
TEST_F(ExtractPageTest, ErrorOnPageThreeOfFiveKeepsTheFirstTwoAndLogs) {
  IndexSite site;
  site.SetResults(MakePages(5, 2));
  site.FailPage(3, 503);
  const std::string keywords = UniqueKeywords("fail");
  const Outcome outcome = Run(site, keywords);
  EXPECT_EQ(outcome.codes, Codes({ThreadOverCount}, 2, ThreadOverError));
  ASSERT_EQ(outcome.pages.size(), 2u);
  EXPECT_EQ(outcome.pages[1][1].Caption, u"资源2-2");
  EXPECT_EQ(site.SearchRequests().size(), 4u) << "no page after the failed one";
  const auto lines = E1LinesContaining(keywords);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("503"), std::string::npos) << lines[0];
}

// Pages are told apart by Referer, which starts with the root of the site that served them; the
// slow site has three pages, the quick one one, and each search ends with its own Done.
TEST_F(ExtractPageTest, TwoSearchesSideBySideEachFetchTheirOwnPages) {
  IndexSite slow;
  slow.SetResults(MakePages(3, 1));
  slow.DelayPage(1, 1500ms);
  IndexSite quick;
  quick.SetResults(MakePages(1, 1));

  Start(slow, "slow");
  // Once the slow search knows its count, a second search overwrites the
  // globals while the first one waits for its page 1.
  ASSERT_TRUE(sink_.RunUntil([&] { return !sink_.Messages().empty(); }, 20s));
  // The slow search's first message has arrived, so it is waiting on its delayed page 1 when the
  // second search starts.
  Start(quick, "quick");
  ASSERT_TRUE(sink_.WaitForWorkers(60s));
  const Outcome outcome = Collect(sink_.Messages());

  size_t slowPages = 0;
  size_t quickPages = 0;
  for (const auto& page : outcome.pages) {
    ASSERT_EQ(page.size(), 1u);
    const std::string referer = ToUtf8(page[0].Referer);
    (referer.rfind(slow.Root(), 0) == 0 ? slowPages : quickPages)++;
  }
  EXPECT_EQ(slowPages, 3u);
  EXPECT_EQ(quickPages, 1u);
  EXPECT_EQ(std::count(outcome.codes.begin(), outcome.codes.end(), ThreadOverDone), 2);
}

TEST_F(ExtractPageTest, EndingTheProgramEndsASearchBlockedInASlowPage) {
  IndexSite site;
  site.SetResults(MakePages(1, 1));
  site.DelayPage(1, 60s);
  const std::string keywords = UniqueKeywords("end");
  Start(site, keywords);
  // The first message shows the worker is past the first page and blocked in page 1's 60 s delay.
  // EndWorkers must end it within 2 s and log nothing.
  ASSERT_TRUE(sink_.RunUntil([&] { return !sink_.Messages().empty(); }, 20s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(EndWorkers(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(E1LinesContaining(keywords).empty()) << "an abort at the end is no site failure";
}

// The trickle server serves as the site root, so the first search page arrives one byte every 100
// ms. The messages counted before the stop must be all there are after it, and no log line names
// the keywords.
TEST_F(ExtractPageTest, AStopMidTransferEndsTheSearchAtOnceQuietly) {
  // The first result page trickles in one byte every 100 ms.
  fixtures::TrickleServer trickle({2000, 100ms, 1});
  ::setenv("KELVANE_SITE_URL", (trickle.BaseUrl() + "/").c_str(), 1);
  const std::string keywords = UniqueKeywords("stop");
  auto stop = std::make_shared<TStopSignal>();
  auto* worker = TThread::Create<TZYHExtractPageThread>();
  worker->SetKeyWords(ToAnsi(FromUtf8(keywords)));
  worker->SetMainHandle(sink_.Handle());
  worker->SetStopSignal(stop);
  worker->Start();
  ASSERT_TRUE(sink_.RunUntil([&] { return trickle.Requests() > 0; }, 20s));
  sink_.RunUntil([] { return false; }, 300ms);  // a few bytes in
  const size_t before = sink_.Messages().size();
  const auto start = std::chrono::steady_clock::now();
  stop->Stop();
  EXPECT_TRUE(sink_.WaitForWorkers(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(sink_.Messages().size(), before) << "nothing is sent after the stop";
  EXPECT_TRUE(E1LinesContaining(keywords).empty()) << "a stop is no failure";
}

}  // namespace
}  // namespace kelvane
