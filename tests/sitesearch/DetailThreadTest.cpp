// The detail-page fetcher against the fixture index site.
#include <gtest/gtest.h>

#include <chrono>

#include "IndexSite.h"
#include "MessageSink.h"
#include "SocketServers.h"
#include "WorkerTestSupport.h"
#include "sitesearch/RSearchThread.h"
#include "sitesearch/SiteText.h"
#include "support/CodePage.h"
#include "support/Lifetime.h"
#include "support/StopSignal.h"
#include "wire/IndexSite.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using fixtures::Answer;
using fixtures::IndexSite;

struct Report {
  std::intptr_t kind = -1;
  std::string status = "<none>";
  std::unique_ptr<TSearchObj> record;
};

class DetailThreadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RestartMessaging();
    AllowTransfers();
  }

  // Starts a fetch the way the get-address button does.
  void Start(const std::string& url, HWND box = 77,
             std::shared_ptr<TStopSignal> stop = nullptr) {
    // The control name and handle are set here only so the tests can check that they come back
    // unchanged in the reported record.
    auto request = std::make_unique<TSearchObj>();
    request->DeatilsControlName = u"ItemED2KShowEdit3";
    request->Handle = box;
    auto* fetcher = TThread::Create<TZYHSearchDetailThread>();
    fetcher->SetFromType(1);
    fetcher->SetSearchObject(std::move(request));
    // The URL goes from UTF-8 to UTF-16 and then to the ANSI code page, the form the fetcher
    // takes.
    fetcher->SetSearchUrl(ToAnsi(FromUtf8(url)));
    fetcher->SetKeyWords(u"");
    fetcher->SetReferer(u"");
    // Reports go to the sink's handle, so they run on the test thread while the sink's loop runs.
    fetcher->SetMainHandle(sink_.Handle());
    fetcher->SetStopSignal(std::move(stop));
    fetcher->Start();
  }

  // Drains every stored message into a Report, taking each payload out, and clears the sink so
  // that a later call sees only newer messages. Every message must be UM_GETSINGLEDETAIL, and a
  // detail report never carries a list of records.
  std::vector<Report> Reports() {
    std::vector<Report> reports;
    for (TMessage& message : sink_.Messages()) {
      EXPECT_EQ(message.Msg, UM_GETSINGLEDETAIL);
      Report report;
      report.kind = message.WParam;
      if (auto data = message.Payload.Take<TThreadMessageData>()) {
        report.status = data->ResultData;
        report.record = std::move(data->ResultObject);
        EXPECT_EQ(data->ResultObjects, nullptr);
      }
      reports.push_back(std::move(report));
    }
    sink_.Messages().clear();
    return reports;
  }

  // Fetches `url` and returns its one report.
  Report Fetch(const std::string& url) {
    // Waits for every worker, not only this one. With no report it returns a default Report, whose
    // null record then fails the caller's ASSERT_NE instead of crashing.
    Start(url);
    EXPECT_TRUE(sink_.WaitForWorkers(30s));
    auto reports = Reports();
    EXPECT_EQ(reports.size(), 1u) << url;
    return reports.empty() ? Report() : std::move(reports[0]);
  }

  IndexSite site_;
  fixtures::MessageSink sink_;
};

TEST_F(DetailThreadTest, NormalLinkComesBackInTheSameRecord) {
  const Report report = Fetch(site_.Url("/detail/4-2.html"));
  EXPECT_EQ(report.kind, 1);
  EXPECT_EQ(report.status, "");
  ASSERT_NE(report.record, nullptr);
  EXPECT_EQ(ToUtf8(report.record->eMuleAddr), fixtures::DefaultDetailLink("/detail/4-2.html"));
  EXPECT_EQ(report.record->DeatilsControlName, u"ItemED2KShowEdit3");
  EXPECT_EQ(report.record->Handle, 77u);

  // The site records exactly one request, with the site agent and no Referer, since Start sets an
  // empty one.
  const auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("User-Agent"), wire::kSiteAgent);
  EXPECT_FALSE(requests[0].HasHeader("Referer"));
}

TEST_F(DetailThreadTest, LinkCases) {
  const struct {
    const char* why;
    std::string html;
    std::string status;
    std::u16string link;
  } cases[] = {
      {"only the first link counts",
       "<a href=\"ed2k://|file|one|1|A|/\">1</a><a href=\"ed2k://|file|two|2|B|/\">2</a>", "",
       u"ed2k://|file|one|1|A|/"},
      {"cut text trimmed", "<a href=\"ed2k://| \tfile|a b|1|A|/\r\n\">x</a>", "",
       u"ed2k://|file|a b|1|A|/"},
      {"single quote runs to the next double quote",
       "<a href=\"ed2k://|file|q|1|Q|/'>x</a> <b class=\"c\">", "",
       u"ed2k://|file|q|1|Q|/'>x</a> <b class="},
      {"no double quote after the link", "<a href=\"ed2k://|file|end|1|E|/", "",
       u"ed2k://|file|end|1|E|/"},
      {"no marker", "<html><body>nothing here</body></html>", "", u"ed2k://|"},
      {"overload page", fixtures::OverloadPageHtml(), "L", u""},
      {"overload words alone are no overload page",
       "<title>x</title>服务器负担过重<a href=\"ed2k://|file|w|1|W|/\">", "",
       u"ed2k://|file|w|1|W|/"},
  };
  for (const auto& c : cases) {
    site_.SetDetailPage("/d.html", c.html);
    const Report report = Fetch(site_.Url("/d.html"));
    EXPECT_EQ(report.status, c.status) << c.why;
    ASSERT_NE(report.record, nullptr) << c.why;
    EXPECT_EQ(report.record->eMuleAddr, c.link) << c.why;
  }
}

// A 404 reports E even though its body holds a link, and a refused connection reports E the same
// way; the record still comes back, with an empty address.
TEST_F(DetailThreadTest, FailuresReportE) {
  site_.SetDetailAnswer("/gone.html", Answer(404, "<a href=\"ed2k://|file|x|1|X|/\">"));
  const std::string cases[] = {
      site_.Url("/gone.html"),
      fixtures::RefusingUrl() + "/detail/1.html",
  };
  for (const std::string& url : cases) {
    const Report report = Fetch(url);
    EXPECT_EQ(report.status, "E") << url;
    ASSERT_NE(report.record, nullptr);
    EXPECT_EQ(report.record->eMuleAddr, u"") << url;
  }
}

TEST_F(DetailThreadTest, OnlyWebAddressesAreFetched) {
  const std::string port = std::to_string(site_.Server().Port());
  const std::string urls[] = {"ftp://127.0.0.1:" + port + "/d.html", "file:///etc/passwd",
                              "detail/1.html", "javascript:x()", ""};
  // Other schemes, relative addresses and the empty string each report E without any request
  // reaching the site, while the upper-case "HTTP" scheme is fetched normally.
  for (const std::string& url : urls) {
    EXPECT_EQ(Fetch(url).status, "E") << url;
  }
  EXPECT_TRUE(site_.Requests().empty());
  EXPECT_EQ(Fetch("HTTP://127.0.0.1:" + port + "/detail/1-1.html").status, "");
}

// What the get-address button fetches for a cell's link: an empty link or a
// fragment alone fetched the result page itself and showed "ed2k://|" as a
// success; blanks around an address made it a relative one on a wrong host.
TEST_F(DetailThreadTest, ResolvedCellLinksWithoutAPageReportEWithoutARequest) {
  // None of these hrefs names a page, so each resolved address reports E with no request. Blanks
  // around an absolute address are dropped, so that address is fetched from the site itself.
  const std::u16string page = FromUtf8(site_.Url("/s.php?w=x&order=0&page=1"));
  for (const std::u16string href : {u"", u"   ", u"#", u"#top", u" #a \n"}) {
    EXPECT_EQ(Fetch(ToUtf8(ResolveDetailUrl(page, href))).status, "E") << ToUtf8(href);
  }
  EXPECT_TRUE(site_.Requests().empty());

  const Report report = Fetch(
      ToUtf8(ResolveDetailUrl(page, u" \t" + FromUtf8(site_.Url("/detail/2-3.html")) + u" ")));
  EXPECT_EQ(report.status, "");
  ASSERT_NE(report.record, nullptr);
  EXPECT_EQ(ToUtf8(report.record->eMuleAddr), fixtures::DefaultDetailLink("/detail/2-3.html"));
  ASSERT_EQ(site_.Requests().size(), 1u);
  EXPECT_EQ(site_.Requests()[0].Path, "/detail/2-3.html");
}

// Box handles 1 and 2 tell the reports apart; the slow page is delayed 700 ms, so the second fetch
// reports first.
TEST_F(DetailThreadTest, TwoFetchesReportInTheOrderTheyFinish) {
  Answer slow(200, fixtures::DetailPageHtml("ed2k://|file|slow|1|S|/"));
  slow.Delay = 700ms;
  site_.SetDetailAnswer("/slow.html", slow);
  Start(site_.Url("/slow.html"), 1);
  Start(site_.Url("/detail/9-9.html"), 2);
  ASSERT_TRUE(sink_.WaitForWorkers(30s));
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].record->Handle, 2u);
  EXPECT_EQ(ToUtf8(reports[0].record->eMuleAddr), fixtures::DefaultDetailLink("/detail/9-9.html"));
  EXPECT_EQ(reports[1].record->Handle, 1u);
  EXPECT_EQ(reports[1].record->eMuleAddr, u"ed2k://|file|slow|1|S|/");
}

TEST_F(DetailThreadTest, EndingTheProgramEndsAFetchBlockedInASlowPage) {
  Answer slow(200, "late");
  slow.Delay = 60s;
  site_.SetDetailAnswer("/slow.html", slow);
  // Waiting until the site has the request ensures that the fetch is blocked reading the 60 s
  // answer when EndWorkers runs; it must end well before the delay.
  Start(site_.Url("/slow.html"));
  ASSERT_TRUE(sink_.RunUntil([&] { return !site_.Requests().empty(); }, 20s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(EndWorkers(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(DetailThreadTest, AStopMidTransferEndsTheFetchAtOnceQuietly) {
  // 2000 bytes at one per 100 ms would take about 200 s, and the stop comes about 300 ms in, so it
  // lands mid-transfer.
  fixtures::TrickleServer trickle({2000, 100ms, 1});
  const std::string url = trickle.BaseUrl() + "/" + testing_support::UniqueKeywords("stop") + ".html";
  auto stop = std::make_shared<TStopSignal>();
  Start(url, 77, stop);
  ASSERT_TRUE(sink_.RunUntil([&] { return trickle.Requests() > 0; }, 20s));
  sink_.RunUntil([] { return false; }, 300ms);  // a few bytes in
  const auto start = std::chrono::steady_clock::now();
  stop->Stop();
  EXPECT_TRUE(sink_.WaitForWorkers(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(sink_.Messages().empty()) << "a stopped fetch answers nobody";
  // The log is searched for the unique "<keywords>.html" part of the URL, which only this fetch
  // used.
  EXPECT_TRUE(testing_support::E1LinesContaining(url.substr(url.rfind('/') + 1)).empty())
      << "a stop is no failure";
}

}  // namespace
}  // namespace kelvane
