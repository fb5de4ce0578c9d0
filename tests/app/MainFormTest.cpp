// The main window: its fixed layout, starting searches, the result list's
// clearing and scrolling, the disclaimer, the notices and the edit menu.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <cstdio>
#include <cstdlib>

#include "WindowFixture.h"
#include "app/kit/Application.h"
#include "app/kit/Handles.h"
#include "app/kit/SkinMessage.h"
#include "support/Config.h"
#include "support/Threads.h"
#include "support/Version.h"

namespace kelvane::testing {
namespace {

using kit::TAlign;

// Helpers that fill the result list and drive its scrolling on top of the shared window fixture.
class MainFormTest : public WindowTest {
 protected:
  // Ten catalogue panels: 950 pixels of list in a 303-pixel box.
  void FillTenPanels() {
    // Builds a JSON array of ten catalogue entries n0..n9. For i = 1 the text is
    // ,{"DIT_NAME":"n1",...}: the comma comes before every entry but the first, and both %2
    // markers take i.
    QString json = QStringLiteral("[");
    for (int i = 0; i < 10; ++i) {
      json += QStringLiteral(
                  R"(%1{"DIT_NAME":"n%2","DIT_ED2K":"ed2k://|file|n%2|1|A|/","DIT_SIZE":"1"})")
                  .arg(i == 0 ? "" : ",")
                  .arg(i);
    }
    SendCatalogueAnswer(json + "]");
    ASSERT_EQ(form->ResultCount(), 10);
  }

  // Sends a wheel event at the widget's centre with only an angle delta; a negative delta turns
  // toward the user. sendEvent delivers it before returning.
  void Wheel(QWidget* over, int delta) {
    const QPoint local = over->rect().center();
    QWheelEvent event(local, over->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &event);
  }

  // Where the list's top sits in the box (minus the scrolled pixels), read
  // from the panel at the top of the view.
  int ContentsTop() const {
    // The row at the top of the view is position / 95. For position 344 that is row 3, at y = 285
    // - 344 = -59, so the result is -59 - 285 = -344.
    const int row = form->Main_ScrollBar->Position() / 95;
    QWidget* panel = form->Main_ScrollBox->RowPanel(row);
    // When no visible panel is there, 1 is returned; a scrolled top is never positive, so this
    // never matches an expected value.
    return panel != nullptr && !panel->isHidden() ? panel->y() - 95 * row : 1;
  }
};

// Each control's parent, geometry and alignment, and its name lookup in that parent. The heights
// add up to the window: 49 + 303 + 19 = 371, the bar sits at 494 - 19 = 475, and the bottom halves
// are 280 + 214 = 494.
TEST_F(MainFormTest, LayoutFollowsTheFixedDesign) {
  struct Place {
    QWidget* control;
    QWidget* parent;
    QRect bounds;
    TAlign align;
  } places[] = {
      {form->TopPanel, form, {0, 0, 494, 49}, TAlign::alTop},
      {form->Search_Label, form->TopPanel, {11, 16, 90, 21}, TAlign::alNone},
      {form->Search_Edit, form->TopPanel, {115, 13, 134, 20}, TAlign::alNone},
      {form->Search_Button, form->TopPanel, {263, 11, 63, 25}, TAlign::alNone},
      {form->Lucky_Button, form->TopPanel, {337, 11, 70, 25}, TAlign::alNone},
      {form->MainRadioGroup, form->TopPanel, {416, 5, 78, 39}, TAlign::alNone},
      {form->ContentPanel, form, {0, 49, 494, 303}, TAlign::alClient},
      // The list takes the whole width while its bar is hidden.
      {form->Main_ScrollBox, form->ContentPanel, {0, 0, 494, 303}, TAlign::alClient},
      {form->Main_ScrollBar, form->ContentPanel, {475, 0, 19, 303}, TAlign::alRight},
      {form->BottomPanel, form, {0, 352, 494, 19}, TAlign::alBottom},
      {form->Bottom_Left_Panel, form->BottomPanel, {0, 0, 280, 19}, TAlign::alClient},
      {form->MainStatusBar, form->Bottom_Left_Panel, {0, 0, 280, 19}, TAlign::alBottom},
      {form->MainStatusPanel, form->MainStatusBar, {0, 0, 280, 19}, TAlign::alClient},
      {form->Bottom_Right_Panel, form->BottomPanel, {280, 0, 214, 19}, TAlign::alRight},
      {form->BBS_Link_Label, form->Bottom_Right_Panel, {29, 4, 118, 17}, TAlign::alNone},
      {form->CopyRight_Label, form->Bottom_Right_Panel, {144, 4, 122, 17}, TAlign::alNone},
  };
  for (const Place& place : places) {
    // Labels any failure in this round with the control's name.
    SCOPED_TRACE(place.control->objectName().toStdString());
    EXPECT_EQ(place.control->parentWidget(), place.parent);
    EXPECT_EQ(place.control->geometry(), place.bounds);
    EXPECT_EQ(kit::AlignOf(place.control), place.align);
    EXPECT_EQ(kit::FindChildControl(place.parent, place.control->objectName()), place.control);
  }

  // The window: fixed 494 x 371, no caption buttons, the caption.
  EXPECT_EQ(form->size(), QSize(494, 371));
  EXPECT_EQ(form->minimumSize(), QSize(494, 371));
  EXPECT_EQ(form->maximumSize(), QSize(494, 371));
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
  EXPECT_EQ(form->Caption(), QStringLiteral("KelvaneV%1--QQ群：%2")
                                 .arg(QString::fromUtf8(config::kVersion),
                                      QString::fromUtf8(config::kCommunityGroup)));
  EXPECT_EQ(QApplication::applicationVersion(), QString::fromUtf8(config::kVersion));
  EXPECT_EQ(form->font().pixelSize(), 11);
  EXPECT_EQ(form->font().families().value(0), QStringLiteral("Tahoma"));

  // Settings and the initial state.
  EXPECT_TRUE(form->TopPanel->Framed());
  EXPECT_FALSE(form->ContentPanel->Framed());
  EXPECT_EQ(form->Search_Label->Caption(), QStringLiteral("请输入关键词："));
  EXPECT_EQ(form->Search_Edit->Text(), QString());
  EXPECT_EQ(form->Search_Edit->font().families().value(0), QStringLiteral("Arial"));
  EXPECT_EQ(form->Search_Edit->font().pixelSize(), 14);
  EXPECT_EQ(kit::FontColor(form->Search_Edit), QColor(Qt::black));
  EXPECT_EQ(form->Search_Button->Caption(), QStringLiteral("搜索"));
  EXPECT_EQ(form->Lucky_Button->Caption(), QStringLiteral("碰碰运气"));
  EXPECT_EQ(form->Search_Button->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(form->Lucky_Button->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(SearchButtonsEnabled());
  EXPECT_EQ(form->MainRadioGroup->Items(),
            QStringList({QStringLiteral("正常搜索"), QStringLiteral("强力搜索")}));
  EXPECT_EQ(form->MainRadioGroup->ItemIndex(), 0);
  EXPECT_TRUE(form->Main_ScrollBar->isHidden());
  EXPECT_EQ(form->Main_ScrollBar->Min(), 0);
  EXPECT_EQ(form->Main_ScrollBar->Max(), 0);
  EXPECT_EQ(form->Main_ScrollBar->Position(), 0);
  // An arrow moves a fifth of a panel, the track and Page Up/Down what the
  // list shows.
  EXPECT_EQ(form->Main_ScrollBar->singleStep(), 19);
  EXPECT_EQ(form->Main_ScrollBar->pageStep(), 303);
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  EXPECT_EQ(Status(), QString());
  EXPECT_TRUE(form->ItemList().isEmpty());
  EXPECT_EQ(form->BBS_Link_Label->Caption(), QStringLiteral("访问信息交流论坛"));
  EXPECT_EQ(form->BBS_Link_Label->Url(), QStringLiteral("http://forum.invalid/"));
  EXPECT_TRUE(form->BBS_Link_Label->font().underline());
  EXPECT_EQ(form->BBS_Link_Label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(form->CopyRight_Label->Caption(), QStringLiteral("版权申明"));
  EXPECT_TRUE(form->CopyRight_Label->Url().isEmpty());
  EXPECT_TRUE(form->CopyRight_Label->font().underline());
  EXPECT_EQ(form->CopyRight_Label->palette().color(QPalette::Window), QColor(255, 0, 0));
  EXPECT_EQ(kit::FontColor(form->CopyRight_Label), form->palette().color(QPalette::Highlight));
  EXPECT_TRUE(notices.isEmpty());
}

// Both ways of starting a search, in both modes, refuse empty keywords. Each round clears the
// notices and puts the focus on the lucky button, so the move of focus into the keyword box can be
// seen.
TEST_F(MainFormTest, EmptyKeywordsAreRefusedWithTheNoticeAndNothingElseChanges) {
  FillTenPanels();
  form->MainStatusPanel->SetText(QStringLiteral("之前的状态"));
  struct Start {
    const char* how;
    int mode;
    std::function<void()> start;
  } starts[] = {
      {"search button, catalogue", 0, [&] { Click(form->Search_Button); }},
      {"Enter key, catalogue", 0, [&] { QTest::keyClick(form->Search_Edit, Qt::Key_Return); }},
      {"search button, power", 1, [&] { Click(form->Search_Button); }},
      {"Enter key, power", 1, [&] { QTest::keyClick(form->Search_Edit, Qt::Key_Return); }},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.how);
    // The mode is set in every round, because the entries alternate between modes.
    SelectMode(s.mode);
    notices.clear();
    form->Lucky_Button->setFocus();
    s.start();
    EXPECT_EQ(notices, QStringList{QStringLiteral("请输入搜索关键词!")});
    EXPECT_TRUE(form->Search_Edit->hasFocus());
    EXPECT_TRUE(SearchButtonsEnabled());
    EXPECT_EQ(Status(), QStringLiteral("之前的状态"));
    EXPECT_EQ(form->ResultCount(), 10);
    EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  }
}

// Three blanks are not empty. In catalogue mode the search starts and disables the buttons; in
// power mode the slow-search notice and its status follow.
TEST_F(MainFormTest, KeywordsOfBlanksPassTheEmptyCheckInBothModes) {
  TypeKeywords(QStringLiteral("   "));
  Click(form->Search_Button);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(SearchButtonsEnabled());
  // The first search must finish before the button is clicked again, because a disabled button
  // starts nothing.
  WaitUntil([&] { return SearchButtonsEnabled(); });  // the worker's answer

  SelectMode(1);
  notices.clear();
  Click(form->Search_Button);
  EXPECT_EQ(notices, QStringList{QStringLiteral("强力搜索速度较慢，请耐心等待！")});
  EXPECT_FALSE(SearchButtonsEnabled());
  EXPECT_EQ(Status(), QStringLiteral("正在搜索（按 Esc 停止）"));
}

// A catalogue search clears the list at once but leaves the box visible, unlike the power search.
TEST_F(MainFormTest, BothCatalogueStartsSaySearchingAndHowToStop) {
  // A search started from the keyword box says so too, so that the way to
  // stop it is always in sight.
  FillTenPanels();
  form->MainStatusPanel->SetText(QStringLiteral("之前的状态"));
  TypeKeywords(QStringLiteral("电驴"));
  QTest::keyClick(form->Search_Edit, Qt::Key_Return);
  EXPECT_FALSE(SearchButtonsEnabled());
  EXPECT_EQ(Status(), QStringLiteral("资源搜索中...（按 Esc 停止）"));
  EXPECT_TRUE(form->ItemList().isEmpty());
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return SearchButtonsEnabled(); }));

  FillTenPanels();
  form->MainStatusPanel->SetText(QStringLiteral("之前的状态"));
  // An empty keyword box shows that the lucky search starts without reading it and without a
  // notice.
  TypeKeywords(QString());  // the lucky search does not read the box
  notices.clear();
  Click(form->Lucky_Button);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_EQ(Status(), QStringLiteral("资源搜索中...（按 Esc 停止）"));
  EXPECT_FALSE(SearchButtonsEnabled());
  EXPECT_TRUE(form->ItemList().isEmpty());
}

// The lucky search is refused in power mode, with a notice. The focus goes to the keyword box and
// nothing else changes.
TEST_F(MainFormTest, LuckyInPowerModeIsRefused) {
  FillTenPanels();
  SelectMode(1);
  form->MainStatusPanel->SetText(QStringLiteral("之前的状态"));
  Click(form->Lucky_Button);
  EXPECT_EQ(notices, QStringList{QStringLiteral("强力搜索不能碰运气!")});
  EXPECT_TRUE(form->Search_Edit->hasFocus());
  EXPECT_TRUE(SearchButtonsEnabled());
  EXPECT_EQ(Status(), QStringLiteral("之前的状态"));
  EXPECT_EQ(form->ResultCount(), 10);
}

// The notice handler runs while the notice is up, so it sees the state before the search begins.
// The buttons, status, results and visible box are still untouched at that moment, and all of them
// change afterwards.
TEST_F(MainFormTest, PowerSearchNoticeComesBeforeAnythingChanges) {
  FillTenPanels();
  form->MainStatusPanel->SetText(QStringLiteral("之前的状态"));
  SelectMode(1);
  TypeKeywords(QStringLiteral(" 电驴 "));
  bool checked = false;
  onNotice = [&](const QString& text) {
    // Only the slow-search notice is checked; any other notice is ignored.
    if (text != QStringLiteral("强力搜索速度较慢，请耐心等待！")) {
      return;
    }
    checked = true;
    EXPECT_TRUE(SearchButtonsEnabled());
    EXPECT_EQ(Status(), QStringLiteral("之前的状态"));
    EXPECT_EQ(form->ResultCount(), 10);
    EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  };
  Click(form->Search_Button);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(SearchButtonsEnabled());
  EXPECT_EQ(Status(), QStringLiteral("正在搜索（按 Esc 停止）"));
  EXPECT_TRUE(form->ItemList().isEmpty());
  EXPECT_TRUE(form->Main_ScrollBox->isHidden());
}

TEST_F(MainFormTest, EnterIsRefusedWhileASearchRuns) {
  FillTenPanels();
  TypeKeywords(QStringLiteral("abc"));
  // Disabled buttons stand for a running search. Enter must then start no thread, show no notice
  // and leave the results alone.
  form->Search_Button->SetEnabled(false);  // as while a search runs
  form->Lucky_Button->SetEnabled(false);
  QTest::keyClick(form->Search_Edit, Qt::Key_Return);
  EXPECT_EQ(TThread::LiveCount(), 0);
  EXPECT_EQ(form->ResultCount(), 10);
  EXPECT_TRUE(notices.isEmpty());
}

// ClearData deletes every panel together with its children. The QPointer becomes null, and the
// link box's handle no longer finds anything.
TEST_F(MainFormTest, ClearDataRemovesEveryPanelAndItsControls) {
  FillTenPanels();
  QWidget* firstLink = Control(form->ItemList().first(), QStringLiteral("ItemED2KShowEdit0"));
  const HWND handle = kit::HandleOf(firstLink);
  ASSERT_EQ(kit::FindControl(handle), firstLink);
  QPointer<QWidget> panel = form->ItemList().first();

  form->ClearData();
  EXPECT_TRUE(form->ItemList().isEmpty());
  EXPECT_TRUE(panel.isNull());
  EXPECT_EQ(kit::FindControl(handle), nullptr);
  EXPECT_TRUE(form->Main_ScrollBox->Panels().isEmpty());
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  EXPECT_TRUE(form->Main_ScrollBar->isHidden());
  EXPECT_EQ(form->Main_ScrollBar->Position(), 0);
}

// The range is 950 - 303 = 647. A notch moves 120 pixels, wherever the pointer is over the window.
// The bar applies a wheel over itself only once, and the position is clamped at both ends: -1200
// would reach 1440, but it stops at 647.
TEST_F(MainFormTest, WheelScrolls120PixelsPerNotchWithinTheRange) {
  FillTenPanels();
  ASSERT_FALSE(form->Main_ScrollBar->isHidden());
  ASSERT_EQ(form->Main_ScrollBar->Max(), 950 - 303);
  QWidget* over = Control(form->ItemList().first(), QStringLiteral("ItemNameShowLabel0"));

  struct Step {
    QWidget* over;
    int delta;
    int position;
  } steps[] = {
      {over, -120, 120},                 // toward the user: on down the list
      {form->Search_Edit, -120, 240},    // anywhere over the window
      {form->Main_ScrollBar, 120, 120},  // also over the bar itself, once
      {over, 120, 0},
      {over, 120, 0},          // not before the beginning
      {over, -120 * 10, 647},  // nor past the end
  };
  for (const Step& step : steps) {
    Wheel(step.over, step.delta);
    EXPECT_EQ(form->Main_ScrollBar->Position(), step.position);
    EXPECT_EQ(ContentsTop(), -step.position);
  }
}

TEST_F(MainFormTest, ArrowsStepAFifthOfAPanelTrackAndPageKeysWhatTheListShows) {
  FillTenPanels();
  kit::TSkinScrollBar* bar = form->Main_ScrollBar;
  ASSERT_FALSE(bar->isHidden());
  ASSERT_EQ(bar->Max(), 647);
  auto press = [&](QPoint at) { QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, at); };
  const int middle = bar->width() / 2;
  // A click 9 pixels from the bottom lands on the down arrow, which moves one step of 19.
  press({middle, bar->height() - 9});  // the arrow at the bottom
  EXPECT_EQ(bar->Position(), 19);
  EXPECT_EQ(ContentsTop(), -19);
  press({middle, 9});  // the arrow at the top
  EXPECT_EQ(bar->Position(), 0);
  // A click in the track below the handle moves one page: 0 → 303.
  press({middle, bar->height() - 30});  // the track below the handle
  EXPECT_EQ(bar->Position(), 303);
  EXPECT_EQ(ContentsTop(), -303);

  // Page Up/Down, with the focus in the keyword box.
  form->Search_Edit->setFocus();
  QTest::keyClick(form->Search_Edit, Qt::Key_PageDown);
  // Page Down from the keyword box adds a page: 303 + 303 = 606. The next one would reach 909, but
  // it stops at 647.
  EXPECT_EQ(bar->Position(), 606);
  QTest::keyClick(form->Search_Edit, Qt::Key_PageDown);
  EXPECT_EQ(bar->Position(), 647);  // not past the end
  QTest::keyClick(form->Search_Edit, Qt::Key_PageUp);
  // Page Up takes off a page: 647 - 303 = 344.
  EXPECT_EQ(bar->Position(), 344);
  EXPECT_EQ(ContentsTop(), -344);
}

TEST_F(MainFormTest, DisclaimerShowsTheExactText) {
  Click(form->CopyRight_Label);
  ASSERT_EQ(notices.size(), 1);
  // The text must match exactly, including the "\n\r" order and the contact address taken from the
  // configuration.
  EXPECT_EQ(notices[0],
            QStringLiteral("Kelvane的所有搜索结果均来源于网络，并只能用于个人测试用途！\n\r"
                           "若有任何资源侵犯到您的权益，请立即联系我们 mailto:") +
                config::kContactEmail + QStringLiteral("！我们将立刻删除！!"));
}

TEST_F(MainFormTest, ForumLinkOpensTheForumAddress) {
  UrlRecorder recorder;
  // For http, openUrl calls the recorder's Open slot instead of starting a browser. The handler is
  // removed right after the click.
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "Open");
  Click(form->BBS_Link_Label);
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("http://forum.invalid/"))});
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(MainFormTest, EditBoxMenuHasTheSkinTexts) {
  TypeKeywords(QStringLiteral("电驴"));
  QStringList texts;
  // The zero-delay timer fires inside the context menu's own event loop, so the menu can be read
  // and closed while sendEvent is still blocked.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                          form->Search_Edit->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(form->Search_Edit, &event);
  WaitUntil([&] { return !texts.isEmpty(); }, 5s);
  EXPECT_EQ(texts, QStringList({"撤销", "-", "剪切", "复制", "粘贴", "删除", "-", "全选l"}));
}

// With no notice sink, a real modal QMessageBox is shown. The timer inspects it from inside its
// event loop and clicks its only button, so Click returns only after the box has closed.
TEST_F(MainFormTest, ARealNoticeIsModalAndTheCodeAfterItRunsOnceItIsClosed) {
  kit::TSkinMessage::SetNoticeSink({});
  struct Seen {
    QString caption, text, button;
    int buttons = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
    bool focusBeforeClose = true;
  } seen;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.modal = box->isModal();
    seen.buttons = static_cast<int>(box->buttons().size());
    seen.button = box->buttons().value(0)->text();
    seen.focusBeforeClose = form->Search_Edit->hasFocus();
    QTest::mouseClick(box->buttons().value(0), Qt::LeftButton);
  });
  form->Lucky_Button->setFocus();
  Click(form->Search_Button);  // empty keywords
  EXPECT_EQ(seen.caption, QStringLiteral("提示"));
  EXPECT_EQ(seen.text, QStringLiteral("请输入搜索关键词!"));
  EXPECT_EQ(seen.icon, QMessageBox::Information);
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(seen.button, QStringLiteral("确定"));
  // The keyword box gets the focus only after the box closes, not while the box is up.
  EXPECT_FALSE(seen.focusBeforeClose);
  // The window's focus is in the box (offscreen, no window manager gives the
  // window back its activation after the box).
  EXPECT_EQ(form->focusWidget(), form->Search_Edit);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainFormTest, CtrlQClosesTheWindow) {
  // Ctrl+Q, pressed in the keyword box, must hide the window.
  QTest::keyClick(form->Search_Edit, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace kelvane::testing

namespace kelvane::testing {
namespace {

// A fresh program whose settings file has a bad line: the window tells it
// once, through the general error report, and the good lines still count.
// The settings are read as the process starts; XDG_CONFIG_HOME is set for it
// by the parent.
[[noreturn]] void StartWithABadSettingsFile() {
  // Runs in the death-test child. Errors are collected, notices are silenced, and the outcome is
  // written to stderr for the parent's pattern to match.
  QStringList reports;
  kit::TApplication::SetErrorSink([&](const QString& text) { reports << text; });
  kit::TSkinMessage::SetNoticeSink([](const QString&, const QString&) {});
  auto* form = new TMainForm();
  form->show();
  WaitUntil([&] { return !reports.isEmpty(); }, 5s);
  // A second window must add no further report, so its 100 ms of events are spent before the count
  // is printed.
  auto* second = new TMainForm();  // a later window tells nothing more
  QTest::qWait(100);
  std::fprintf(stderr, "reports=%d forum=%s first=%s\n", static_cast<int>(reports.size()),
               form->BBS_Link_Label->Url().toUtf8().constData(),
               reports.value(0).toUtf8().constData());
  delete second;
  delete form;
  // _Exit ends the child at once with code 0, without running atexit handlers or static
  // destructors.
  std::_Exit(0);
}

TEST(SettingsReport, ABadLineIsToldOnceAtStart) {
  // In the threadsafe style the child re-runs the test binary. The child is therefore a fresh
  // process that reads the settings at start, with the environment set here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("kelvane")));
  QFile file(home.filePath(QStringLiteral("kelvane/kelvane.conf")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // One section, one good key, and one line with no "=" in it.
  file.write("[kelvane]\nforum = http://forum.example/\nthis line is broken\n");
  file.close();
  const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME");
  const QByteArray savedForum = qgetenv("KELVANE_FORUM_URL");
  setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
  // The forum variable is cleared so that a value in the test's environment cannot take part in
  // the printed address.
  unsetenv("KELVANE_FORUM_URL");
  // Exactly one report, the forum address from the good line, and a report text that is not empty.
  EXPECT_EXIT(StartWithABadSettingsFile(), ::testing::ExitedWithCode(0),
              "reports=1 forum=http://forum.example/ first=.+");
  qputenv("XDG_CONFIG_HOME", savedHome);
  qputenv("KELVANE_FORUM_URL", savedForum);
}

}  // namespace
}  // namespace kelvane::testing
