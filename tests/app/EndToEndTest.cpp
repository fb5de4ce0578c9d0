// The window with the real workers against the local fixture servers: what
// a user sees after typing a search, and after asking for a link.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "CatalogueService.h"
#include "HttpFixture.h"
#include "IndexSite.h"
#include "WindowFixture.h"
#include "app/kit/Controls.h"
#include "support/Threads.h"

namespace kelvane::testing {
namespace {

using fixtures::Answer;

// Runs the window against a fixture CatalogueService and IndexSite. SetUp points the services and
// the site address at them before the base SetUp runs, and TearDown repoints both after the base
// TearDown.
class EndToEndTest : public WindowTest {
 protected:
  void SetUp() override {
    PointServicesAt(service.BaseUrl());
    setenv("KELVANE_SITE_URL", site.Root().c_str(), 1);
    WindowTest::SetUp();
  }
  void TearDown() override {
    WindowTest::TearDown();
    const std::string nowhere = fixtures::RefusingUrl();
    PointServicesAt(nowhere);
    // Leaves both addresses at a URL that refuses connections, because the fixtures belong to this
    // test object and do not outlive it.
    setenv("KELVANE_SITE_URL", (nowhere + "/").c_str(), 1);
  }

  // Types the keywords, presses Enter and waits for the search to end.
  void Search(const QString& keywords, int mode) {
    // In these tests, mode 0 is the catalogue search and mode 1 is the power search.
    SelectMode(mode);
    TypeKeywords(keywords);
    QTest::keyClick(form->Search_Edit, Qt::Key_Return);
    // Re-enabled search buttons mark the end of a search. A failing ASSERT returns only from this
    // helper, so the calling test goes on to its next line.
    ASSERT_TRUE(WaitUntil([&] { return SearchButtonsEnabled(); })) << "the search never ended";
  }

  // value() gives nullptr for a row past the end instead of failing.
  QWidget* Panel(int fromTop) { return PanelsTopToBottom().value(fromTop); }

  QWidget* Role(QWidget* panel, const char* role) {
    // mid(9) drops the nine characters of "ItemPanel" and keeps the index suffix, so ItemPanel12
    // with "ItemCopyButton" gives ItemCopyButton12.
    return Control(panel, QString::fromLatin1(role) + panel->objectName().mid(9));
  }

  // A disabled get-address button is taken to mean a fetch is running, and the tests wait for this
  // to turn false.
  bool Fetching(QWidget* panel) { return !Role(panel, "ItemGetAddressButton")->isEnabled(); }

  fixtures::CatalogueService service;
  fixtures::IndexSite site;
};

// ---- Catalogue search ----

TEST_F(EndToEndTest, ATypedSearchShowsTheAnswerAsPanels) {
  service.SetSearchAnswer(
      {200, fixtures::CatalogueJson({
                {"地球脉动", "ed2k://|file|earth.mkv|1536|A|/", "1536"},
                {"蓝色星球", "ed2k://|file|blue.rar|1073741824|B|/", "1073741824"},
            })});
  Search(QStringLiteral("a b c"), 0);
  // A typed search makes exactly one POST, and its body carries the form values already encoded
  // rather than the typed text.
  ASSERT_EQ(service.SearchRequests().size(), 1u);
  const fixtures::RecordedRequest request = service.SearchRequests()[0];
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Body, "GetType=%3D%3DMQ&Value1=JjYW");  // blanks removed: "abc"
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_EQ(Status(), QString());
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  EXPECT_EQ(ResultCaptions(), QStringList({"地球脉动", "蓝色星球"}));
  EXPECT_EQ(ControlText(Panel(1), "ItemED2KShowEdit1"),
            QStringLiteral("ed2k://|file|blue.rar|1073741824|B|/"));
  // 1536 / 1024 = 1.5 gives "1.50 KB " and 1073741824 = 1024³ gives "1.00 GB ", each followed by a
  // trailing blank.
  EXPECT_EQ(ControlText(Panel(0), "ItemSizeLabel0"), QStringLiteral("1.50 KB "));
  EXPECT_EQ(ControlText(Panel(1), "ItemSizeLabel1"), QStringLiteral("1.00 GB "));
}

TEST_F(EndToEndTest, TheLuckySearchSendsEmptyKeywords) {
  service.SetSearchAnswer({200, fixtures::CatalogueJson({{"运气", "ed2k://|file|l|1|L|/", "1"}})});
  TypeKeywords(QStringLiteral("ignored"));
  Click(form->Lucky_Button);
  // This is read right after the click, before the search ends, to see the in-progress status.
  EXPECT_EQ(Status(), QStringLiteral("资源搜索中...（按 Esc 停止）"));
  ASSERT_TRUE(WaitUntil([&] { return SearchButtonsEnabled(); }));
  ASSERT_EQ(service.SearchRequests().size(), 1u);
  // Value1 is empty whatever the edit box holds.
  EXPECT_EQ(service.SearchRequests()[0].Body, "GetType=%3D%3DMQ&Value1=");
  EXPECT_EQ(ResultCaptions(), QStringList{"运气"});
  EXPECT_EQ(Status(), QString());
}

TEST_F(EndToEndTest, EveryFailedCatalogueSearchEndsInTheNothingFoundNotice) {
  Answer dropped{200, R"([{"DIT_NAME":"cut off","DIT_ED2K":"ed2k://)"};
  // The fixture cuts this answer short, so the JSON is never complete.
  dropped.DropAfter = 10;
  struct Case {
    const char* what;
    Answer answer;
    bool refused;
  } cases[] = {
      {"connection refused", {}, true},
      {"status 500", {500, "[]"}, false},
      {"empty body", {200, ""}, false},
      {"not JSON", {200, "<html>busy</html>"}, false},
      {"an object", {200, R"({"DIT_NAME":"x"})"}, false},
      {"empty array", {200, "[]"}, false},
      {"body cut off", dropped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case repoints the services, so the refused case reaches no fixture at all; TearDown
    // resets the address afterwards.
    PointServicesAt(c.refused ? fixtures::RefusingUrl() : service.BaseUrl());
    service.SetSearchAnswer(c.answer);
    notices.clear();
    Search(QStringLiteral("x"), 0);
    // Every case, including a well-formed empty array, ends in the same single nothing-found
    // notice and status.
    EXPECT_EQ(notices, QStringList{QStringLiteral("没有搜索到资源！")});
    EXPECT_EQ(Status(), QStringLiteral("没有搜索到资源！"));
    EXPECT_TRUE(form->ItemList().isEmpty());
  }
}

TEST_F(EndToEndTest, ResultsCanBeCopiedAndHandedToTheDownloadHandler) {
  const std::string link =
      "ed2k://|file|纪录片 第1集.mkv|734003200|0123456789ABCDEF0123456789ABCDEF|/";
  // The second link is not ed2k, so it must be refused without starting the handler.
  service.SetSearchAnswer({200, fixtures::CatalogueJson({{"纪录片", link, "734003200"},
                                                         {"坏链接", "javascript:alert(1)", "1"}})});
  Search(QStringLiteral("纪录片"), 0);
  ASSERT_EQ(form->ResultCount(), 2);

  Click(Role(Panel(0), "ItemCopyButton"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(link));
  EXPECT_EQ(notices, QStringList{QStringLiteral("复制成功！")});

  QTemporaryDir dir;
  const QString argsFile = dir.filePath(QStringLiteral("args"));
  setenv("KELVANE_TEST_ARGS_FILE", argsFile.toLocal8Bit().constData(), 1);
  setenv("KELVANE_ED2K_HANDLER", KELVANE_RECORD_ARGS_SCRIPT, 1);
  Click(Role(Panel(1), "ItemThunderButton"));
  // The refusal is reported at once as an error, and the script never writes its file.
  EXPECT_EQ(errors.size(), 1);
  EXPECT_FALSE(QFile::exists(argsFile));

  Click(Role(Panel(0), "ItemThunderButton"));
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(argsFile); }));
  // Waiting for the workers lets any late error arrive before the error count is checked.
  WaitForWorkers();
  EXPECT_EQ(errors.size(), 1);
  QFile recorded(argsFile);
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
  // The script writes its argument count on the first line, then each argument followed by a NUL,
  // so exactly one argument, the link unchanged, was passed.
  EXPECT_EQ(recorded.readAll(), QByteArray("1\n") + QByteArray::fromStdString(link) + '\0');
  // Both variables are removed so later tests do not inherit the recording handler.
  unsetenv("KELVANE_ED2K_HANDLER");
  unsetenv("KELVANE_TEST_ARGS_FILE");
}

// ---- Power search ----

TEST_F(EndToEndTest, APowerSearchOfOnePageShowsItsRecordsTopToBottom) {
  // MakePages(pages, records per page), as the captions "资源page-record" show.
  site.SetResults(fixtures::MakePages(1, 3));
  // The leading blanks and the tab must be trimmed off before the site is queried.
  Search(QStringLiteral("  abc \t"), 1);
  EXPECT_EQ(notices, QStringList{QStringLiteral("强力搜索速度较慢，请耐心等待！")});
  EXPECT_EQ(Status(), QString());
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  EXPECT_EQ(ResultCaptions(), QStringList({"资源1-1", "资源1-2", "资源1-3"}));
  // Unlike catalogue sizes, a power-search size carries no trailing blank.
  EXPECT_EQ(ControlText(Panel(0), "ItemSizeLabel0"), QStringLiteral("1.1 MB"));
  ASSERT_FALSE(site.SearchRequests().empty());
  EXPECT_EQ(site.SearchRequests()[0].QueryValue("w"), "abc");  // trimmed at both ends
  // The progress bar shown during a power search is gone once it ends.
  EXPECT_FALSE(form->MainStatusBar->ProgressVisible());
}

TEST_F(EndToEndTest, LaterPagesOfAPowerSearchAreShownAboveEarlierOnes) {
  site.SetResults(fixtures::MakePages(3, 3));
  Search(QStringLiteral("abc"), 1);
  // Pages are stacked newest first, while records keep their order within a page.
  EXPECT_EQ(ResultCaptions(), QStringList({"资源3-1", "资源3-2", "资源3-3", "资源2-1", "资源2-2",
                                           "资源2-3", "资源1-1", "资源1-2", "资源1-3"}));
}

TEST_F(EndToEndTest, APowerSearchThatFailsOrFindsNothingLeavesTheAreaHidden) {
  struct Case {
    const char* what;
    // The lambdas capture the fixture by reference and reconfigure the same site before each
    // search.
    std::function<void()> prepare;
  } cases[] = {
      {"nothing found", [&] { site.SetNothingFound(); }},
      {"error on page 2",
       [&] {
         site.SetResults(fixtures::MakePages(3, 10));
         // One failing page out of three leaves no results at all, even though the other pages
         // answer.
         site.FailPage(2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    notices.clear();
    Search(QStringLiteral("abc"), 1);
    EXPECT_EQ(notices, QStringList({QStringLiteral("强力搜索速度较慢，请耐心等待！"),
                                    QStringLiteral("没有搜索到资源！")}));
    EXPECT_EQ(Status(), QStringLiteral("没有搜索到资源！"));
    EXPECT_TRUE(form->Main_ScrollBox->isHidden());
    EXPECT_FALSE(form->MainStatusBar->ProgressVisible());
  }
}

TEST_F(EndToEndTest, GetAddressFetchesTheLinkIntoItsPanel) {
  site.SetResults(fixtures::MakePages(1, 2));
  // Only the second record's detail page fails, so the two panels take different paths.
  site.SetDetailAnswer("/detail/1-2.html", {404, "gone"});
  Search(QStringLiteral("abc"), 1);
  QWidget* first = Panel(0);
  QWidget* second = Panel(1);

  Click(Role(first, "ItemGetAddressButton"));
  // While a fetch runs, copy and download are disabled and the button shows the fetching caption.
  EXPECT_FALSE(Role(first, "ItemCopyButton")->isEnabled());
  EXPECT_FALSE(Role(first, "ItemThunderButton")->isEnabled());
  EXPECT_EQ(ControlText(first, "ItemGetAddressButton0"), QStringLiteral("正在获取..."));
  ASSERT_TRUE(WaitUntil([&] { return !Fetching(first); }));
  EXPECT_EQ(ControlText(first, "ItemED2KShowEdit0"),
            QString::fromStdString(fixtures::DefaultDetailLink("/detail/1-1.html")));
  EXPECT_TRUE(Role(first, "ItemCopyButton")->isEnabled());
  EXPECT_TRUE(Role(first, "ItemThunderButton")->isEnabled());
  EXPECT_EQ(ControlText(first, "ItemGetAddressButton0"), QStringLiteral("获取下载地址"));
  EXPECT_EQ(Status(), QString());
  // Fetching one panel leaves the other panel's link empty.
  EXPECT_EQ(ControlText(second, "ItemED2KShowEdit1"), QString());

  Click(Role(second, "ItemGetAddressButton"));
  ASSERT_TRUE(WaitUntil([&] { return !Fetching(second); }));
  EXPECT_EQ(ControlText(second, "ItemED2KShowEdit1"), QString());
  EXPECT_EQ(Status(), QStringLiteral("获取下载地址失败！"));
  // After a failed fetch, the buttons are enabled again and the link stays empty.
  EXPECT_TRUE(Role(second, "ItemCopyButton")->isEnabled());
}

TEST_F(EndToEndTest, ADetailPageWithoutTheLinkIsAFailureAndNoLink) {
  site.SetResults(fixtures::MakePages(1, 1));
  site.SetDetailPage("/detail/1-1.html", "<html><body>没有链接</body></html>");
  Search(QStringLiteral("abc"), 1);
  notices.clear();
  QWidget* panel = Panel(0);
  Click(Role(panel, "ItemGetAddressButton"));
  ASSERT_TRUE(WaitUntil([&] { return !Fetching(panel); }));
  EXPECT_EQ(Status(), QStringLiteral("获取下载地址失败！"));
  EXPECT_EQ(ControlText(panel, "ItemED2KShowEdit0"), QString());
  Click(Role(panel, "ItemThunderButton"));
  // With no link fetched, the download button gives the fetch-first notice rather than an error.
  EXPECT_EQ(notices, QStringList{QStringLiteral("请先获取下载地址！")});
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(EndToEndTest, TwoFetchesAnswerEachToItsOwnPanelInEitherOrder) {
  site.SetResults(fixtures::MakePages(1, 2));
  Search(QStringLiteral("abc"), 1);
  const std::string paths[] = {"/detail/1-1.html", "/detail/1-2.html"};
  for (int slow : {0, 1}) {
    SCOPED_TRACE(slow);
    for (int i = 0; i < 2; ++i) {
      Answer answer{200, fixtures::DetailPageHtml("ed2k://|file|" + std::to_string(slow) +
                                                  std::to_string(i) + "|1|A|/")};
      // Only panel slow is delayed by 400 ms, so the two answers arrive in opposite orders across
      // the two rounds.
      answer.Delay = std::chrono::milliseconds(i == slow ? 400 : 0);
      site.SetDetailAnswer(paths[i], answer);
    }
    Click(Role(Panel(0), "ItemGetAddressButton"));
    Click(Role(Panel(1), "ItemGetAddressButton"));
    ASSERT_TRUE(WaitUntil([&] { return !Fetching(Panel(1 - slow)); }));
    // The fast panel has finished while the slow one is still fetching, which proves the answers
    // arrived out of click order.
    EXPECT_TRUE(Fetching(Panel(slow)));  // the slow one answers last
    ASSERT_TRUE(WaitUntil([&] { return !Fetching(Panel(slow)); }));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ControlText(Panel(i), "ItemED2KShowEdit" + QString::number(i)),
                QStringLiteral("ed2k://|file|%1%2|1|A|/").arg(slow).arg(i));
    }
  }
}

TEST_F(EndToEndTest, AnAnswerForAPanelRemovedByANewSearchChangesNothing) {
  site.SetResults(fixtures::MakePages(1, 1));
  Answer slow{200, fixtures::DetailPageHtml("ed2k://|file|old|1|A|/")};
  slow.Delay = std::chrono::milliseconds(500);
  // The 500 ms delay keeps the first fetch in flight until after the second search has replaced
  // its panel.
  site.SetDetailAnswer("/detail/1-1.html", slow);
  Search(QStringLiteral("abc"), 1);
  Click(Role(Panel(0), "ItemGetAddressButton"));

  Search(QStringLiteral("abc"), 1);  // removes the panel that asked
  QWidget* fresh = Panel(0);
  ASSERT_NE(fresh, nullptr);
  // By now the delayed answer has been delivered and must have been dropped: the fresh panel, the
  // status and the error list stay untouched.
  WaitForWorkers();  // the old answer has come and gone
  EXPECT_EQ(ControlText(fresh, "ItemED2KShowEdit0"), QString());
  EXPECT_EQ(Status(), QString());
  EXPECT_TRUE(errors.isEmpty());
}

}  // namespace
}  // namespace kelvane::testing
