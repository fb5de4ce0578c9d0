// Esc stops a running search in every phase, against a server that keeps
// its transfers alive by trickling bytes: the buttons come back at once, the
// transfer is dropped, nothing is logged or told, and the next search shows
// only its own panels.
#include <QTest>
#include <atomic>
#include <filesystem>

#include "CatalogueService.h"
#include "IndexSite.h"
#include "TrickleServer.h"
#include "WindowFixture.h"
#include "app/kit/Controls.h"
#include "support/DailyLog.h"
#include "wire/IndexSite.h"
#include "wire/ServiceRequests.h"

namespace kelvane::testing {
namespace {

const QString kStopped = QStringLiteral("已停止搜索");
const QString kStopHint = QStringLiteral("（按 Esc 停止）");

// The log files under the program's log folder.
int LogFiles() {
  const std::filesystem::path base =
      detail::LogBaseFolder(QCoreApplication::applicationDirPath().toStdString()) / "Log";
  std::error_code error;
  int files = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(base, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    files += it->is_regular_file() ? 1 : 0;
  }
  return files;
}

fixtures::SitePage Page(const std::string& prefix, int records) {
  fixtures::SitePage page;
  for (int r = 1; r <= records; ++r) {
    page.push_back({prefix + std::to_string(r), "/detail/" + prefix + std::to_string(r) + ".html",
                    "1." + std::to_string(r) + " GB"});
  }
  return page;
}

class StopSearchTest : public WindowTest {
 protected:
  void SetUp() override {
    server = std::make_unique<TrickleServer>(
        [this](const std::string& path, const std::map<std::string, std::string>& query) {
          return Answer(path, query);
        });
    PointServicesAt(server->BaseUrl());
    setenv("KELVANE_SITE_URL", (server->BaseUrl() + "/").c_str(), 1);
    WindowTest::SetUp();
    logFilesBefore = LogFiles();
  }
  void TearDown() override {
    WindowTest::TearDown();
    server.reset();
    const std::string nowhere = fixtures::RefusingUrl();
    PointServicesAt(nowhere);
    setenv("KELVANE_SITE_URL", (nowhere + "/").c_str(), 1);
  }

  // What the server answers at once; nothing for what it trickles.
  std::optional<std::string> Answer(const std::string& path,
                                    const std::map<std::string, std::string>& query) {
    if (path == wire::kCatalogueSearchPath) {
      if (trickleCatalogue) {
        return std::nullopt;
      }
      return fixtures::CatalogueJson({{"新的结果", "ed2k://|file|new|1|A|/", "1"}});
    }
    if (path == "/" + std::string(wire::kSearchPage)) {
      const auto page = query.find(std::string(wire::kPageKey));
      const int number = page == query.end() ? 0 : std::stoi(page->second);  // 0: the count
      if (number >= trickleFromPage) {
        return std::nullopt;
      }
      const std::string prefix =
          std::string(1, static_cast<char>('a' + generation)) + std::to_string(number) + "-";
      return fixtures::ResultPageHtml(Page(prefix, 3), fixtures::CountText(13));
    }
    if (path.rfind("/detail/", 0) == 0) {
      return std::nullopt;
    }
    return std::string("OK");
  }

  void StartSearch(int mode, const QString& keywords) {
    SelectMode(mode);
    TypeKeywords(keywords);
    QTest::keyClick(form->Search_Edit, Qt::Key_Return);
  }

  // Presses Esc where the focus is and checks what a stop leaves.
  void PressEscAndExpectStopped(QWidget* focus) {
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(SearchButtonsEnabled());
    EXPECT_EQ(Status(), kStopped);
    EXPECT_FALSE(form->MainStatusBar->ProgressVisible());
    EXPECT_FALSE(form->Searching());
    // The transfer is dropped and the workers end, all within a second.
    EXPECT_TRUE(WaitUntil([&] { return server->TricklesRunning() == 0; }, 1s));
    EXPECT_TRUE(WaitUntil([&] { return TThread::LiveCount() == 0; }, 1s));
    QTest::qWait(50);  // anything a stopped worker might still send
    EXPECT_EQ(Status(), kStopped);
    EXPECT_TRUE(notices.isEmpty()) << notices.join("\n").toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
    EXPECT_EQ(LogFiles(), logFilesBefore);
  }

  std::unique_ptr<TrickleServer> server;
  std::atomic<bool> trickleCatalogue{true};
  std::atomic<int> trickleFromPage{1000};
  std::atomic<int> generation{0};
  int logFilesBefore = 0;
};

TEST_F(StopSearchTest, EscStopsACataloguePostInFlight) {
  StartSearch(0, QStringLiteral("abc"));
  ASSERT_TRUE(WaitUntil([&] { return server->TricklesRunning() == 1; }));
  EXPECT_TRUE(Status().endsWith(kStopHint)) << Status().toStdString();
  EXPECT_FALSE(SearchButtonsEnabled());
  PressEscAndExpectStopped(form->Search_Edit);

  // A new search starts at once and shows only its own answer.
  trickleCatalogue = false;
  StartSearch(0, QStringLiteral("abc"));
  ASSERT_TRUE(WaitUntil([&] { return SearchButtonsEnabled(); }));
  EXPECT_EQ(ResultCaptions(), QStringList{QStringLiteral("新的结果")});
  EXPECT_EQ(Status(), QString());
}

TEST_F(StopSearchTest, EscStopsAPowerSearchBetweenPagesAndKeepsThePagesRead) {
  trickleFromPage = 2;
  StartSearch(1, QStringLiteral("abc"));
  ASSERT_EQ(notices, QStringList{QStringLiteral("强力搜索速度较慢，请耐心等待！")});
  notices.clear();
  ASSERT_TRUE(WaitUntil([&] { return server->TricklesRunning() == 1; }));
  EXPECT_EQ(Status(), QStringLiteral("正在搜索") + kStopHint);
  EXPECT_TRUE(form->MainStatusBar->ProgressVisible());
  PressEscAndExpectStopped(form->Search_Button);
  // The page read before the stop is shown.
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  EXPECT_EQ(ResultCaptions(), QStringList({"a1-1", "a1-2", "a1-3"}));

  // The next search, quick this time, shows its own two pages only.
  generation = 1;
  trickleFromPage = 1000;
  StartSearch(1, QStringLiteral("abc"));
  notices.clear();
  ASSERT_TRUE(WaitUntil([&] { return SearchButtonsEnabled(); }));
  EXPECT_EQ(ResultCaptions(), QStringList({"b2-1", "b2-2", "b2-3", "b1-1", "b1-2", "b1-3"}));
  EXPECT_EQ(Status(), QString());
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(StopSearchTest, EscStopsLinkFetchesAndGivesTheirPanelsBack) {
  trickleFromPage = 3;
  generation = 0;
  StartSearch(1, QStringLiteral("abc"));
  notices.clear();
  // Two pages are read; the count says 13, so the search ends there.
  ASSERT_TRUE(WaitUntil([&] { return SearchButtonsEnabled(); }));
  ASSERT_EQ(form->ResultCount(), 6);
  QWidget* first = PanelsTopToBottom().value(0);
  QWidget* second = PanelsTopToBottom().value(1);
  const QString n1 = first->objectName().mid(9);
  const QString n2 = second->objectName().mid(9);
  Click(Control(first, "ItemGetAddressButton" + n1));
  Click(Control(second, "ItemGetAddressButton" + n2));
  ASSERT_TRUE(WaitUntil([&] { return server->TricklesRunning() == 2; }));
  EXPECT_FALSE(Control(first, "ItemCopyButton" + n1)->isEnabled());

  PressEscAndExpectStopped(form->Search_Edit);
  for (QWidget* panel : {first, second}) {
    const QString n = panel->objectName().mid(9);
    for (const QString role : {"ItemCopyButton", "ItemThunderButton", "ItemGetAddressButton"}) {
      EXPECT_TRUE(Control(panel, role + n)->isEnabled()) << role.toStdString();
    }
    EXPECT_EQ(ControlText(panel, "ItemGetAddressButton" + n), QStringLiteral("获取下载地址"));
    EXPECT_EQ(ControlText(panel, "ItemED2KShowEdit" + n), QString());
  }

  // Then a catalogue search shows only its own panel.
  trickleCatalogue = false;
  StartSearch(0, QStringLiteral("abc"));
  ASSERT_TRUE(WaitUntil([&] { return SearchButtonsEnabled(); }));
  EXPECT_EQ(ResultCaptions(), QStringList{QStringLiteral("新的结果")});
}

TEST_F(StopSearchTest, EscWithNothingRunningChangesNothing) {
  form->MainStatusPanel->SetText(QStringLiteral("之前的状态"));
  QTest::keyClick(form->Search_Edit, Qt::Key_Escape);
  EXPECT_EQ(Status(), QStringLiteral("之前的状态"));
  EXPECT_TRUE(SearchButtonsEnabled());
}

}  // namespace
}  // namespace kelvane::testing
