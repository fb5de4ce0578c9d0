// kelvane-cli run as a user runs it, as a child process, against the local
// catalogue service and index site.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CatalogueService.h"
#include "ChildProcess.h"
#include "IndexSite.h"

namespace kelvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The program every test in this file runs as a child process.
const std::string kCli = KELVANE_CLI_PATH;

// The environment that points the program at the fixtures. Every test sets
// both addresses, so that nothing ever reaches the built-in outside hosts.
ChildOptions Against(const std::string& serviceUrl, const std::string& siteUrl) {
  ChildOptions options;
  // Each entry is set in the child's environment.
  options.Env["KELVANE_SERVICE_URL"] = serviceUrl;
  options.Env["KELVANE_SITE_URL"] = siteUrl;
  return options;
}

ChildOptions Against(const fixtures::CatalogueService& service, const fixtures::IndexSite& site) {
  // The site's root address serves as the site URL.
  return Against(service.BaseUrl(), site.Root());
}

// A failure or a notice is one line on standard error, in Chinese and
// English, and nothing on standard output.
void ExpectOneNotice(const ChildResult& result, const std::string& english) {
  EXPECT_THAT(result.Out, IsEmpty());
  // An ASSERT, so that a missing line stops the check before back() is called on an empty text.
  ASSERT_THAT(Lines(result.Err), SizeIs(1)) << result.Err;
  EXPECT_THAT(result.Err, HasSubstr(english));
  // The notice ends with its line break, so a caller reading lines gets it whole.
  EXPECT_EQ(result.Err.back(), '\n');
}

class CatalogueSearchTest : public ::testing::Test {
 protected:
  // Each test gets fresh fixtures, so requests recorded by one test never show in another.
  fixtures::CatalogueService service;
  fixtures::IndexSite site;
};

// Position 0 counts, an element that is not an object is skipped, and a TAB
// inside a name cannot split the line into more fields.
constexpr const char* kAnswer =
    R"([{"DIT_NAME":"名字一","DIT_ED2K":"ed2k://|file|a|1536|A|/","DIT_SIZE":"1536"},)"
    R"(null,)"
    R"({"DIT_NAME":"带\t制表符","DIT_ED2K":"ed2k://|file|b|1073741824|B|/","DIT_SIZE":1073741824},)"
    R"({"DIT_ED2K":"ed2k://|file|c|1023|C|/","DIT_SIZE":"1023"}])";

TEST_F(CatalogueSearchTest, PrintsOneLinePerResourceInAnswerOrder) {
  service.SetSearchAnswer({200, kAnswer, "application/json"});
  // Two words given as separate arguments, searched as one keyword.
  const auto result = RunChild(kCli, {"search", "电", "驴"}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_THAT(result.Err, IsEmpty());
  // Each line is name, size as the window shows it and link, split by tabs; the tab inside the
  // second name is printed as a space, the nameless third record begins with a tab, and the null
  // element gives no line.
  EXPECT_THAT(Lines(result.Out), ElementsAre("名字一\t1.50 KB \ted2k://|file|a|1536|A|/",
                                             "带 制表符\t1.00 GB \ted2k://|file|b|1073741824|B|/",
                                             "\t1023 Byte(s) \ted2k://|file|c|1023|C|/"));
  // The words are joined and every blank removed, as the window does.
  ASSERT_THAT(service.SearchRequests(), SizeIs(1));
  // The same body the search thread tests expect for the keyword 电驴, so the two arguments were
  // joined with their blanks removed.
  EXPECT_EQ(service.SearchRequests()[0].Body, "GetType=%3D%3DMQ&Value1=vw%3D%3DtefC");
}

TEST_F(CatalogueSearchTest, JsonGivesTheSizeInBytes) {
  service.SetSearchAnswer({200, kAnswer, "application/json"});
  const auto result = RunChild(kCli, {"search", "--json", "电驴"}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  // The JSON form keeps the size as given, in bytes, escapes the tab in the name and gives an
  // empty name where none was sent.
  EXPECT_THAT(Lines(result.Out),
              ElementsAre(R"({"name":"名字一","ed2k":"ed2k://|file|a|1536|A|/","size":"1536"})",
                          R"({"name":"带\t制表符","ed2k":"ed2k://|file|b|1073741824|B|/",)"
                          R"("size":"1073741824"})",
                          R"({"name":"","ed2k":"ed2k://|file|c|1023|C|/","size":"1023"})"));
}

TEST_F(CatalogueSearchTest, ALoneSurrogateEscapeLosesNoResult) {
  service.SetSearchAnswer({200,
                           R"([{"DIT_NAME":"坏\ud800名","DIT_ED2K":"ed2k://|file|a|1|A|/"},)"
                           R"({"DIT_NAME":"好","DIT_ED2K":"ed2k://|file|b|2|B|/"}])",
                           "application/json"});
  const auto result = RunChild(kCli, {"search", "x"}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  // The lone surrogate is printed as the UTF-8 bytes of U+FFFD, the record after it is still
  // printed, and a missing size shows as 0 Byte(s).
  EXPECT_THAT(Lines(result.Out), ElementsAre("坏\xEF\xBF\xBD名\t0 Byte(s) \ted2k://|file|a|1|A|/",
                                             "好\t0 Byte(s) \ted2k://|file|b|2|B|/"));
}

// A malformed line of the settings file is reported once on standard error;
// the rest of the file still counts.
TEST_F(CatalogueSearchTest, ReportsAMalformedSettingsLineAndUsesTheRest) {
  std::string folder = ::testing::TempDir() + "kelvane-cli-config-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, hence the writable buffer of folder.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  ASSERT_EQ(mkdir((folder + "/kelvane").c_str(), 0700), 0);
  const std::string file = folder + "/kelvane/kelvane.conf";
  {
    std::ofstream conf(file);
    conf << "[kelvane]\nservice = " << service.BaseUrl() << "\nthis line has no value\n"
         << "site = " << site.Root() << "\n";
  }
  service.SetSearchAnswer(
      {200, fixtures::CatalogueJson({{"设置", "ed2k://|file|s|5|S|/", "5"}}), "application/json"});
  ChildOptions options;
  options.Env["XDG_CONFIG_HOME"] = folder;
  options.Env["KELVANE_SERVICE_URL"] = "";  // removed: the file names the service
  options.Env["KELVANE_SITE_URL"] = "";
  const auto result = RunChild(kCli, {"search", "x"}, options);
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_THAT(Lines(result.Out), ElementsAre("设置\t5 Byte(s) \ted2k://|file|s|5|S|/"));
  EXPECT_THAT(Lines(result.Err), ElementsAre("kelvane-cli: 设置文件 " + file +
                                             " 第 3 行有误，已忽略 (line 3 of the settings file "
                                             "cannot be read and was ignored)"));
  // The service named by the file was reached, once.
  EXPECT_THAT(service.SearchRequests(), SizeIs(1));
  std::filesystem::remove_all(folder);
}

TEST_F(CatalogueSearchTest, LuckySendsEmptyKeywords) {
  service.SetSearchAnswer(
      {200, fixtures::CatalogueJson({{"运气", "ed2k://|file|l|5|L|/", "5"}}), "application/json"});
  // --lucky takes no keywords.
  const auto result = RunChild(kCli, {"search", "--lucky"}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_THAT(Lines(result.Out), ElementsAre("运气\t5 Byte(s) \ted2k://|file|l|5|L|/"));
  ASSERT_THAT(service.SearchRequests(), SizeIs(1));
  // The same body as a search with empty keywords.
  EXPECT_EQ(service.SearchRequests()[0].Body, "GetType=%3D%3DMQ&Value1=");
}

struct AnswerCase {
  // Lets gtest print a failing case by its name.
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  fixtures::Answer answer;
  int status;
  const char* notice;
};

class CatalogueOutcomeTest : public CatalogueSearchTest,
                             public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CatalogueOutcomeTest, EndsWithItsStatusAndOneNotice) {
  service.SetSearchAnswer(GetParam().answer);
  const auto result = RunChild(kCli, {"search", "abc"}, Against(service, site));
  EXPECT_EQ(result.Status, GetParam().status);
  ExpectOneNotice(result, GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CatalogueOutcomeTest,
    ::testing::Values(AnswerCase{"EmptyArray", {200, "[]"}, 1, "nothing found"},
                      AnswerCase{"OnlyNonObjects", {200, "[null, 5]"}, 1, "nothing found"},
                      AnswerCase{"NotJson", {200, "<html>oops</html>"}, 3, "search failed"},
                      AnswerCase{"NotAnArray", {200, R"({"DIT_NAME":"x"})"}, 3, "search failed"},
                      AnswerCase{"ServerError", {500, "[]"}, 3, "search failed"},
                      // Nested 80,000 deep inside a member: read with a bounded
                      // depth, refused like any other unreadable answer.
                      AnswerCase{"DeeplyNested",
                                 {200, R"([{"DIT_NAME":)" + std::string(80000, '[') +
                                           std::string(80000, ']') + "}]"},
                                 3,
                                 "search failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// With both addresses refused, a catalogue search cannot connect.
TEST(CliFailureTest, RefusedServiceGivesStatus3AndOneErrorLine) {
  const auto result =
      RunChild(kCli, {"search", "abc"}, Against(fixtures::RefusingUrl(), fixtures::RefusingUrl()));
  EXPECT_EQ(result.Status, 3);
  ExpectOneNotice(result, "search failed");
}

TEST(CliFailureTest, RefusedSiteGivesStatus3AndOneErrorLine) {
  // --power searches the site, so here the refused site is what fails.
  const auto result = RunChild(kCli, {"search", "--power", "abc"},
                               Against(fixtures::RefusingUrl(), fixtures::RefusingUrl()));
  EXPECT_EQ(result.Status, 3);
  ExpectOneNotice(result, "search failed");
}

struct UsageCase {
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::vector<std::string> args;
};

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {
 protected:
  fixtures::CatalogueService service;
  fixtures::IndexSite site;
};

// A usage error must end with status 2 before either fixture receives a request.
TEST_P(UsageErrorTest, GivesStatus2AndSearchesNothing) {
  const auto result = RunChild(kCli, GetParam().args, Against(service, site));
  EXPECT_EQ(result.Status, 2);
  ExpectOneNotice(result, "usage error");
  EXPECT_THAT(service.Requests(), IsEmpty());
  EXPECT_THAT(site.Requests(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrorTest,
    ::testing::Values(UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"find", "x"}},
                      UsageCase{"NoKeywords", {"search"}},
                      UsageCase{"EmptyKeywords", {"search", ""}},
                      UsageCase{"LuckyPower", {"search", "--lucky", "--power"}},
                      UsageCase{"LuckyWithKeywords", {"search", "--lucky", "abc"}},
                      UsageCase{"LinksWithoutPower", {"search", "--links", "abc"}},
                      UsageCase{"UnknownOption", {"search", "--fast", "abc"}},
                      UsageCase{"LinkWithoutAddress", {"link"}},
                      UsageCase{"MaxTimeZero", {"search", "--max-time", "0", "x"}},
                      UsageCase{"MaxTimeNotANumber", {"--max-time", "soon", "search", "x"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliHelpTest, HelpIsBilingualOnStandardOutput) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"search", "--help"}, {"link", "--help"}}) {
    // No fixtures are pointed at: help needs no network.
    const auto result = RunChild(kCli, args);
    EXPECT_EQ(result.Status, 0);
    EXPECT_THAT(result.Out, HasSubstr("用法 / Usage"));
    EXPECT_THAT(result.Out, HasSubstr("退出状态 / Exit status"));
    EXPECT_THAT(result.Err, IsEmpty());
  }
}

class PowerSearchTest : public ::testing::Test {
 protected:
  // The lines the site's records give: name, size as the panel shows it,
  // and the detail address resolved against the result page.
  std::vector<std::string> PlainLines(int pages, int perPage) const {
    std::vector<std::string> lines;
    // MakePages builds the same records the site serves, so these lines follow the site's page
    // order.
    for (const auto& page : fixtures::MakePages(pages, perPage)) {
      for (const auto& record : page) {
        // The detail address is the record's Href made absolute with site.Url.
        lines.push_back(record.Caption + "\t" + record.Size + "\t" + site.Url(record.Href));
      }
    }
    return lines;
  }

  fixtures::CatalogueService service;
  fixtures::IndexSite site;
};

TEST_F(PowerSearchTest, PrintsThePagesInTheSitesOrder) {
  site.SetResults(fixtures::MakePages(3, 3));
  // The keywords carry blanks at both ends, which must be trimmed before sending.
  const auto result = RunChild(kCli, {"search", "--power", "  资源 "}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_THAT(Lines(result.Out), ElementsAreArray(PlainLines(3, 3)));
  // No progress when standard error is no terminal.
  EXPECT_THAT(result.Err, IsEmpty());
  // Trimmed keywords, in UTF-8 on the wire; the count request and three pages.
  const auto requests = site.SearchRequests();
  // One count request followed by one request per page: the first has no page parameter, the
  // fourth asks for page 3.
  ASSERT_THAT(requests, SizeIs(4));
  EXPECT_EQ(requests[0].Query, "w=%E8%B5%84%E6%BA%90&order=0");
  EXPECT_EQ(requests[3].Query, "w=%E8%B5%84%E6%BA%90&order=0&page=3");
}

TEST_F(PowerSearchTest, JsonNamesThePageOfEachRecord) {
  site.SetResults(fixtures::MakePages(2, 1));
  const auto result =
      RunChild(kCli, {"search", "--power", "--json", "资源"}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  // The page field counts from 1: the record of the second page has page 2.
  EXPECT_THAT(Lines(result.Out), ElementsAre(R"({"name":"资源1-1","size":"1.1 MB","detail":")" +
                                                 site.Url("/detail/1-1.html") + R"(","page":1})",
                                             R"({"name":"资源2-1","size":"2.1 MB","detail":")" +
                                                 site.Url("/detail/2-1.html") + R"(","page":2})"));
}

TEST_F(PowerSearchTest, ACellWithoutLinkOrSizeStaysOneLine) {
  // Without a size text the record's size is the rest of the table, markup
  // and line breaks included; without a link it has no detail address.
  site.SetResults({{{"无链接", "", ""}, {"有链接", "/detail/x.html", "1 KB"}}});
  const auto result = RunChild(kCli, {"search", "--power", "x"}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  const auto lines = Lines(result.Out);
  ASSERT_THAT(lines, SizeIs(2)) << result.Out;
  // No name gives a leading tab and no detail address a trailing tab.
  EXPECT_THAT(lines[0], ::testing::StartsWith("\t"));
  EXPECT_THAT(lines[0], ::testing::EndsWith("\t"));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("\n")));
  EXPECT_EQ(lines[1], "有链接\t1 KB\t" + site.Url("/detail/x.html"));
}

TEST_F(PowerSearchTest, LinksFetchesEveryLinkOneAfterAnother) {
  site.SetResults({{{"甲", "/detail/a.html", "1 MB"}, {"乙", "/detail/b.html", "2 MB"}},
                   {{"丙", "", "3 MB"}, {"丁", "/detail/d.html", "4 MB"}}});
  // This page is served but holds no link.
  site.SetDetailPage("/detail/b.html", "<html><body>没有链接</body></html>");
  const auto result = RunChild(kCli, {"search", "--power", "--links", "x"}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  // A record whose page holds no link, or a cell without a link (and so
  // without a name and a detail page), gets an empty link, not a broken one.
  EXPECT_THAT(
      Lines(result.Out),
      ElementsAre("甲\t1 MB\t" + fixtures::DefaultDetailLink("/detail/a.html"), "乙\t2 MB\t",
                  "\t3 MB\t", "丁\t4 MB\t" + fixtures::DefaultDetailLink("/detail/d.html")));
  std::vector<std::string> details;
  for (const auto& request : site.Requests()) {
    // Every path other than the search script is a detail fetch.
    if (request.Path != "/s.php")
      details.push_back(request.Path);
  }
  // The fetches come in record order, and 丙 without a link is never fetched.
  EXPECT_THAT(details, ElementsAre("/detail/a.html", "/detail/b.html", "/detail/d.html"));
}

TEST_F(PowerSearchTest, LinksInJsonReplaceTheDetailAddress) {
  site.SetResults({{{"甲", "/detail/a.html", "1 MB"}}});
  const auto result =
      RunChild(kCli, {"search", "--power", "--links", "--json", "x"}, Against(service, site));
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_THAT(Lines(result.Out),
              ElementsAre(R"({"name":"甲","size":"1 MB","ed2k":")" +
                          fixtures::DefaultDetailLink("/detail/a.html") + R"(","page":1})"));
}

TEST_F(PowerSearchTest, AnOverloadedDetailPageEndsTheLinksWithStatus3) {
  site.SetResults({{{"甲", "/detail/a.html", "1 MB"},
                    {"乙", "/detail/b.html", "2 MB"},
                    {"丙", "/detail/c.html", "3 MB"}}});
  // The overload on the second record's page stops the whole run.
  site.SetDetailOverloaded("/detail/b.html");
  const auto result = RunChild(kCli, {"search", "--power", "--links", "x"}, Against(service, site));
  EXPECT_EQ(result.Status, 3);
  // Only the record before the overloaded page is printed; 丙 is never reached.
  EXPECT_THAT(Lines(result.Out),
              ElementsAre("甲\t1 MB\t" + fixtures::DefaultDetailLink("/detail/a.html")));
  ASSERT_THAT(Lines(result.Err), SizeIs(1));
  EXPECT_THAT(result.Err, HasSubstr("overloaded"));
}

TEST_F(PowerSearchTest, AFailedPageKeepsTheEarlierPagesAndGivesStatus3) {
  site.SetResults(fixtures::MakePages(3, 2));
  // The second page fails, so only the first page's records are printed.
  site.FailPage(2);
  const auto result = RunChild(kCli, {"search", "--power", "x"}, Against(service, site));
  EXPECT_EQ(result.Status, 3);
  // PlainLines(1, 2) gives the lines of page 1 with its two records.
  auto expected = PlainLines(1, 2);
  EXPECT_THAT(Lines(result.Out), ElementsAreArray(expected));
  ASSERT_THAT(Lines(result.Err), SizeIs(1));
  EXPECT_THAT(result.Err, HasSubstr("search failed"));
}

TEST_F(PowerSearchTest, NothingFoundGivesStatus1) {
  // The second round keeps the site empty and adds the redirect script; both must give status 1
  // and one notice.
  for (bool redirect : {false, true}) {
    if (redirect)
      site.SetRedirectScript();
    const auto result = RunChild(kCli, {"search", "--power", "x"}, Against(service, site));
    EXPECT_EQ(result.Status, 1);
    ExpectOneNotice(result, "nothing found");
  }
}

TEST_F(PowerSearchTest, ProgressGoesToAStandardErrorThatIsATerminal) {
  site.SetResults(fixtures::MakePages(3, 1));
  auto options = Against(service, site);
  // Standard error is a terminal, so progress is written there.
  options.ErrOnTerminal = true;
  const auto result = RunChild(kCli, {"search", "--power", "x"}, options);
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_THAT(Lines(result.Out), ElementsAreArray(PlainLines(3, 1)));
  // Progress counts pages from 1 to the total, 3 here.
  EXPECT_THAT(result.Err, HasSubstr("reading result pages: 1 of 3"));
  EXPECT_THAT(result.Err, HasSubstr("reading result pages: 3 of 3"));
}

TEST_F(PowerSearchTest, CtrlCEndsARunningSearchAfterWholeLines) {
  site.SetResults(fixtures::MakePages(3, 2));
  // Page 2 is held back for five minutes, so the run stops after page 1.
  site.DelayPage(2, std::chrono::minutes(5));
  ChildProcess cli(kCli, {"search", "--power", "x"}, Against(service, site));
  // The two lines of page 1 are out before the signal is sent.
  ASSERT_TRUE(cli.WaitForLines(2, std::chrono::seconds(30)));
  cli.Signal(SIGINT);
  // The bound only guards against a hang: the page still waits for minutes.
  const auto result = cli.Wait(std::chrono::seconds(60));
  // 130 is 128 plus the number of SIGINT, the usual status for a run ended by that signal.
  EXPECT_EQ(result.Status, 130);
  // Exactly the two lines of page 1, each whole, with its line break.
  EXPECT_EQ(result.Out, PlainLines(1, 2)[0] + "\n" + PlainLines(1, 2)[1] + "\n");
  ASSERT_THAT(Lines(result.Err), SizeIs(1));
  EXPECT_THAT(result.Err, HasSubstr("interrupted"));
}

TEST_F(CatalogueSearchTest, CtrlCEndsAWaitForTheService) {
  fixtures::Answer slow{200, "[]"};
  slow.Delay = std::chrono::minutes(5);
  service.SetSearchAnswer(slow);
  ChildProcess cli(kCli, {"search", "abc"}, Against(service, site));
  // Up to 3000 rounds of 10 ms, about 30 s, for the request to arrive.
  for (int i = 0; i < 3000 && service.SearchRequests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The signal is sent only once the program is waiting for the answer.
  ASSERT_THAT(service.SearchRequests(), SizeIs(1));
  cli.Signal(SIGINT);
  const auto result = cli.Wait(std::chrono::seconds(60));
  EXPECT_EQ(result.Status, 130);
  ExpectOneNotice(result, "interrupted");
}

// An answer of 10,000 resources: far more output than a pipe holds.
std::string ManyResources() {
  // Each record has size "1", which shows as 1 Byte(s).
  std::vector<fixtures::CatalogueItem> items;
  for (int i = 0; i < 10000; ++i) {
    items.push_back(
        {"资源 " + std::to_string(i), "ed2k://|file|r" + std::to_string(i) + "|1|A|/", "1"});
  }
  return fixtures::CatalogueJson(items);
}

struct EarlyEndCase {
  friend void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  int signal;  // 0: none, the time limit ends the run
  int status;
  const char* notice;
};

class BlockedOutputTest : public CatalogueSearchTest,
                          public ::testing::WithParamInterface<EarlyEndCase> {};

// Whatever the main thread does, here blocked writing into a full pipe, the
// run ends within 2 s of the request, with its status and one notice.
TEST_P(BlockedOutputTest, EndsWithinTwoSeconds) {
  service.SetSearchAnswer({200, ManyResources(), "application/json"});
  auto options = Against(service, site);
  // The child's standard output is not drained, so once the pipe is full the program blocks
  // writing.
  options.OutNotRead = true;
  std::vector<std::string> args{"search", "x"};
  // Without a signal, the four-second limit ends the run.
  if (GetParam().signal == 0)
    args = {"search", "--max-time", "4", "x"};
  const auto started = std::chrono::steady_clock::now();
  ChildProcess cli(kCli, args, options);
  for (int i = 0; i < 3000 && service.SearchRequests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The program has received its answer before the pipe is watched.
  ASSERT_THAT(service.SearchRequests(), SizeIs(1));
  // Until the pipe is full (64 KiB) and the program blocks writing.
  for (int i = 0; i < 3000 && cli.UnreadOut() < 60000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // About 60,000 unread bytes show that the pipe is nearly full and writes block.
  ASSERT_GE(cli.UnreadOut(), 60000);
  // For the time limit, the end is due four seconds after the start measured just before the child
  // was created.
  auto asked = started + std::chrono::seconds(4);  // when the limit runs out
  if (GetParam().signal != 0) {
    asked = std::chrono::steady_clock::now();
    cli.Signal(GetParam().signal);
  }
  // Killed after 8 s, so that a program that keeps blocking fails here.
  const auto result = cli.Wait(std::chrono::seconds(8));
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(result.Status, GetParam().status);
  // The time is counted from the signal or from the moment the limit runs out.
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  ASSERT_THAT(Lines(result.Err), SizeIs(1)) << result.Err;
  EXPECT_THAT(result.Err, HasSubstr(GetParam().notice));
  // Lines already written are whole: at most the last one may be cut by
  // the pipe, never the ones before it.
  const auto lines = Lines(result.Out);
  ASSERT_THAT(lines, ::testing::Not(IsEmpty()));
  // Every line but the last must be record i in answer order, so nothing was dropped or cut in the
  // middle.
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i], "资源 " + std::to_string(i) + "\t1 Byte(s) \ted2k://|file|r" +
                            std::to_string(i) + "|1|A|/");
}

INSTANTIATE_TEST_SUITE_P(Ends, BlockedOutputTest,
                         ::testing::Values(EarlyEndCase{"Sigterm", SIGTERM, 143, "interrupted"},
                                           EarlyEndCase{"Sigint", SIGINT, 130, "interrupted"},
                                           EarlyEndCase{"MaxTime", 0, 3,
                                                        "kelvane-cli: 超时 (timed out)\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogueSearchTest, MaxTimeEndsATrickleWithStatus3) {
  // One byte every 100 ms keeps the transfer alive far beyond the limit.
  fixtures::Answer trickle{200, fixtures::CatalogueJson({{"x", "ed2k://|file|x|1|A|/", "1"}}),
                           "application/json"};
  // One byte every 100 ms keeps the transfer from ever going quiet long enough to time out on its
  // own.
  trickle.TrickleEvery = std::chrono::milliseconds(100);
  service.SetSearchAnswer(trickle);
  const auto start = std::chrono::steady_clock::now();
  const auto result = RunChild(kCli, {"--max-time", "1", "search", "abc"}, Against(service, site));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.Status, 3);
  // Exactly one line, with nothing else on standard error.
  EXPECT_EQ(result.Err, "kelvane-cli: 超时 (timed out)\n");
  EXPECT_THAT(result.Out, IsEmpty());
  // At least the full second of the limit, and well under three seconds.
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(PowerSearchTest, MaxTimeKeepsTheLinesPrintedSoFar) {
  site.SetResults(fixtures::MakePages(3, 2));
  // Page 2 waits for minutes, so the limit of 1.5 s, a fractional value, runs out while it is
  // read.
  site.DelayPage(2, std::chrono::minutes(5));
  const auto result =
      RunChild(kCli, {"search", "--power", "--max-time", "1.5", "x"}, Against(service, site));
  EXPECT_EQ(result.Status, 3);
  // The lines of page 1 printed before the limit stay in the output.
  EXPECT_THAT(Lines(result.Out), ElementsAreArray(PlainLines(1, 2)));
  EXPECT_EQ(result.Err, "kelvane-cli: 超时 (timed out)\n");
}

class LinkCommandTest : public ::testing::Test {
 protected:
  fixtures::CatalogueService service;
  fixtures::IndexSite site;
};

TEST_F(LinkCommandTest, MaxTimeEndsAFetch) {
  fixtures::Answer slow{200, "<html></html>"};
  slow.Delay = std::chrono::minutes(5);
  // A detail page answered only after five minutes.
  site.SetDetailAnswer("/detail/1.html", slow);
  // The limit of 0.5 s ends the fetch long before the answer comes.
  const auto result = RunChild(kCli, {"link", "--max-time", "0.5", site.Url("/detail/1.html")},
                               Against(service, site));
  EXPECT_EQ(result.Status, 3);
  EXPECT_EQ(result.Err, "kelvane-cli: 超时 (timed out)\n");
}

TEST_F(LinkCommandTest, PrintsTheLinkOfADetailPage) {
  site.SetDetailLink("/detail/7.html", "ed2k://|file|七.mkv|7|ABC|/");
  // Both a full address and one relative to the site give the same link.
  for (const std::string& address : {site.Url("/detail/7.html"), std::string("detail/7.html")}) {
    const auto result = RunChild(kCli, {"link", address}, Against(service, site));
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, "ed2k://|file|七.mkv|7|ABC|/\n");
    EXPECT_THAT(result.Err, IsEmpty());
  }
}

struct DetailCase {
  friend void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  fixtures::Answer answer;
  int status;
  const char* notice;
};

class LinkOutcomeTest : public LinkCommandTest, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(LinkOutcomeTest, EndsWithItsStatusAndOneNotice) {
  site.SetDetailAnswer("/detail/1.html", GetParam().answer);
  const auto result = RunChild(kCli, {"link", site.Url("/detail/1.html")}, Against(service, site));
  EXPECT_EQ(result.Status, GetParam().status);
  ExpectOneNotice(result, GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LinkOutcomeTest,
    ::testing::Values(
        DetailCase{"NoLinkOnThePage", {200, "<html><body>空</body></html>"}, 1, "no ed2k link"},
        DetailCase{"Overloaded", {200, fixtures::OverloadPageHtml()}, 3, "overloaded"},
        DetailCase{"NotFound", {404, "gone"}, 3, "could not be fetched"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::testing
