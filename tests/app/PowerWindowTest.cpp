// Power-search results as the window shows them: page messages build panels
// unseen, the end codes show them or tell that nothing was found, and detail
// answers fill the link box of the panel that asked.
#include <QImage>
#include <QLabel>
#include <cstdlib>

#include "WindowFixture.h"
#include "app/kit/Controls.h"
#include "app/kit/Handles.h"

namespace kelvane::testing {
namespace {

// Each panel is named "ItemPanel" plus its index, and its child controls carry the same index
// suffix, so the helpers use mid(9) to drop the nine-character prefix; for example, "ItemPanel2"
// gives "2" and the link box "ItemED2KShowEdit2".
class PowerWindowTest : public WindowTest {
 protected:
  // The window as a power search leaves it once its notice is closed.
  void StartPowerSearchState() {
    // Clearing comes first so panels from an earlier search are gone before the buttons, status
    // and hidden result area are set up like a running search.
    form->ClearData();
    form->Search_Button->SetEnabled(false);
    form->Lucky_Button->SetEnabled(false);
    form->MainStatusPanel->SetText(QStringLiteral("正在搜索"));
    form->Main_ScrollBox->hide();
  }

  // Finds the panel's link box by its suffixed name; qobject_cast yields nullptr if the control is
  // missing or of another type.
  kit::TSkinEdit* Link(QWidget* panel) {
    return qobject_cast<kit::TSkinEdit*>(
        Control(panel, "ItemED2KShowEdit" + panel->objectName().mid(9)));
  }

  // Puts a panel into its fetching state, as its get-address button does.
  void MarkFetching(QWidget* panel) {
    const QString n = panel->objectName().mid(9);
    // These three buttons are the ones ExpectIdle later requires to be enabled again.
    for (const QString role : {"ItemCopyButton", "ItemThunderButton", "ItemGetAddressButton"}) {
      Control(panel, role + n)->setEnabled(false);
    }
    // Only the get-address caption changes, so ExpectIdle can tell a restored panel by its caption
    // returning to "获取下载地址".
    qobject_cast<kit::TSkinButton*>(Control(panel, "ItemGetAddressButton" + n))
        ->SetCaption(QStringLiteral("正在获取..."));
  }

  void ExpectIdle(QWidget* panel) {
    const QString n = panel->objectName().mid(9);
    for (const QString role : {"ItemCopyButton", "ItemThunderButton", "ItemGetAddressButton"}) {
      EXPECT_TRUE(Control(panel, role + n)->isEnabled()) << role.toStdString();
    }
    EXPECT_EQ(ControlText(panel, "ItemGetAddressButton" + n), QStringLiteral("获取下载地址"));
  }
};

TEST_F(PowerWindowTest, OnePageShowsItsRecordsTopToBottomWhenTheSearchEnds) {
  StartPowerSearchState();
  // The gauge test shows 25 giving three pages and 100 giving ten, so a count of 3 means a single
  // page here.
  SendProgress(ThreadOverCount, 3);
  // Only the text after "文件大小：" becomes the size, so "文件大小：" and the unprefixed "12345" both give
  // an empty size. The relative "/detail/1.html" is joined to the host of the record's page URL,
  // while the absolute link stays as it is.
  SendPage({Record(u"甲", u"文件大小：700.5 MB", u"/detail/1.html", u"http://site.test/s.php?w=a"),
            Record(u"乙", u"文件大小：", u"http://other.test/d/2.html"), Record(u"丙", u"12345")});
  EXPECT_TRUE(form->Main_ScrollBox->isHidden());  // built unseen
  // Panels are counted as soon as the page arrives, even though the area is still hidden.
  EXPECT_EQ(form->ResultCount(), 3);

  // Only the done code shows the area, clears the status, gives the buttons back and leaves no
  // notice.
  SendProgress(ThreadOverDone);
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  EXPECT_EQ(Status(), QString());
  EXPECT_TRUE(SearchButtonsEnabled());
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_EQ(ResultCaptions(), QStringList({"甲", "乙", "丙"}));

  const QList<QWidget*> panels = PanelsTopToBottom();
  const QString sizes[] = {"700.5 MB", "", ""};
  const QString hints[] = {"http://site.test/detail/1.html", "http://other.test/d/2.html",
                           "http://site.test/detail/1.html"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QString n = QString::number(i);
    QWidget* panel = panels[i];
    EXPECT_EQ(panel->objectName(), "ItemPanel" + n);
    // Panels stack 95 pixels apart at full width; for example, panel 2 sits at y = 190.
    EXPECT_EQ(panel->geometry(), QRect(0, 95 * i, 494, 95));
    EXPECT_EQ(Link(panel)->Text(), QString());
    EXPECT_TRUE(Link(panel)->isReadOnly());
    auto* size = qobject_cast<kit::TPlainLabel*>(Control(panel, "ItemSizeLabel" + n));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->text(), sizes[i]);
    EXPECT_EQ(size->pos(), QPoint(420, 65));
    EXPECT_EQ(kit::FontColor(size), QColor(255, 0, 0));
    auto* get = qobject_cast<kit::TSkinButton*>(Control(panel, "ItemGetAddressButton" + n));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->geometry(), QRect(188, 60, 150, 25));
    EXPECT_EQ(get->Caption(), QStringLiteral("获取下载地址"));
    EXPECT_EQ(get->Hint(), hints[i]);
    // The link is kept as the button's own hint, not as a Qt tooltip.
    EXPECT_TRUE(get->toolTip().isEmpty());
    EXPECT_EQ(ControlText(panel, "ItemCopyButton" + n), QStringLiteral("复制地址"));
    EXPECT_EQ(ControlText(panel, "ItemThunderButton" + n), QStringLiteral("迅雷下载"));
    EXPECT_TRUE(get->isVisibleTo(form));
    EXPECT_TRUE(size->isVisibleTo(form));
  }
}

TEST_F(PowerWindowTest, LaterPagesGoAboveEarlierOnes) {
  StartPowerSearchState();
  SendProgress(ThreadOverCount, 25);
  for (int page = 1; page <= 3; ++page) {
    std::vector<TSearchObj*> records;
    for (int r = 1; r <= 3; ++r) {
      records.push_back(Record(QStringLiteral("%1-%2").arg(page).arg(r).toStdU16String(), u""));
    }
    SendPage(records);
  }
  SendPage({});  // a page without records adds nothing
  SendProgress(ThreadOverDone);
  // Each new page goes on top, while records within a page keep their order: page 3's "3-1" to
  // "3-3" come first and page 1 ends the list.
  EXPECT_EQ(ResultCaptions(),
            QStringList({"3-1", "3-2", "3-3", "2-1", "2-2", "2-3", "1-1", "1-2", "1-3"}));
}

TEST_F(PowerWindowTest, NothingFoundAndErrorsLeaveTheAreaHidden) {
  for (std::intptr_t code : {ThreadOverError, ThreadOverNothing}) {
    SCOPED_TRACE(code);
    StartPowerSearchState();
    // The loop runs twice, so notices from the first code are dropped before the second one is
    // checked.
    notices.clear();
    SendProgress(ThreadOverCount, 20);
    SendPage({Record(u"早先的页", u"")});
    SendProgress(code);
    EXPECT_EQ(notices, QStringList{QStringLiteral("没有搜索到资源！")});
    EXPECT_EQ(Status(), QStringLiteral("没有搜索到资源！"));
    EXPECT_TRUE(SearchButtonsEnabled());
    EXPECT_TRUE(form->Main_ScrollBox->isHidden());
    // The panel from the earlier page stays built but is never shown.
    EXPECT_EQ(form->ResultCount(), 1);
    EXPECT_FALSE(form->MainStatusBar->ProgressVisible());
  }
}

TEST_F(PowerWindowTest, CountAndUnknownCodesChangeNothingOnScreenButTheGauge) {
  StartPowerSearchState();
  // Codes 2, 5 and -1, each with values 0, 95 and -3, must leave the status, buttons, hidden area
  // and empty list as the search left them.
  for (std::intptr_t code : {std::intptr_t{2}, std::intptr_t{5}, std::intptr_t{-1}}) {
    for (std::intptr_t value : {std::intptr_t{0}, std::intptr_t{95}, std::intptr_t{-3}}) {
      SendProgress(code, value);
      EXPECT_EQ(Status(), QStringLiteral("正在搜索"));
      EXPECT_FALSE(SearchButtonsEnabled());
      EXPECT_TRUE(form->Main_ScrollBox->isHidden());
      EXPECT_TRUE(form->ItemList().isEmpty());
    }
  }
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(PowerWindowTest, TheGaugeCountsPagesReadOfPagesToFetch) {
  StartPowerSearchState();
  SendProgress(ThreadOverCount, 25);  // three pages
  EXPECT_TRUE(form->MainStatusBar->ProgressVisible());
  EXPECT_EQ(form->MainStatusBar->ProgressTotal(), 3);
  EXPECT_EQ(form->MainStatusBar->ProgressDone(), 0);
  SendPage({Record(u"a", u"")});
  // A page without records still counts as read, so two pages make ProgressDone 2.
  SendPage({});
  EXPECT_EQ(form->MainStatusBar->ProgressDone(), 2);
  EXPECT_EQ(Status(), QStringLiteral("正在搜索"));
  SendProgress(ThreadOverDone);
  EXPECT_FALSE(form->MainStatusBar->ProgressVisible());

  StartPowerSearchState();
  SendProgress(ThreadOverCount, 100);
  EXPECT_EQ(form->MainStatusBar->ProgressTotal(), 10);
  SendProgress(ThreadOverNothing);
  EXPECT_FALSE(form->MainStatusBar->ProgressVisible());
}

TEST_F(PowerWindowTest, ADetailAnswerFillsTheLinkBoxOfThePanelThatAsked) {
  StartPowerSearchState();
  SendPage({Record(u"一", u""), Record(u"二", u""), Record(u"三", u"")});
  SendProgress(ThreadOverDone);
  const QList<QWidget*> panels = PanelsTopToBottom();
  for (QWidget* panel : panels) {
    // All panels are marked busy, so the panel that was answered is the only one expected to
    // become idle.
    MarkFetching(panel);
  }
  // A successful answer must leave this status alone.
  form->MainStatusPanel->SetText(QStringLiteral("之前的状态"));

  // The link box handle alone picks the panel; an empty status means success.
  SendDetail("", Link(panels[1])->Handle(), u"ed2k://|file|二|2|B|/");
  EXPECT_EQ(Link(panels[1])->Text(), QStringLiteral("ed2k://|file|二|2|B|/"));
  ExpectIdle(panels[1]);
  EXPECT_EQ(Link(panels[0])->Text(), QString());
  // Panel 0 got no answer, so it stays in its fetching state.
  EXPECT_FALSE(Control(panels[0], "ItemCopyButton0")->isEnabled());
  EXPECT_EQ(Status(), QStringLiteral("之前的状态"));

  // Failures, in either letter case: the box is emptied and the buttons
  // come back so the user can try again.
  Link(panels[0])->SetText(QStringLiteral("stale"));
  for (const char* status : {"E", "l"}) {
    SCOPED_TRACE(status);
    // The status is emptied each round, so the failure text has to be set anew every time.
    form->MainStatusPanel->SetText(QString());
    MarkFetching(panels[0]);
    // The empty answer must also replace the "stale" text.
    SendDetail(status, Link(panels[0])->Handle(), u"");
    EXPECT_EQ(Link(panels[0])->Text(), QString());
    EXPECT_EQ(Status(), QStringLiteral("获取下载地址失败！"));
    ExpectIdle(panels[0]);
  }
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(PowerWindowTest, AnAnswerForAPanelThatIsGoneChangesNothing) {
  StartPowerSearchState();
  SendPage({Record(u"旧", u"")});
  SendProgress(ThreadOverDone);
  // The handle is kept after its panel is destroyed, to send an answer that has no owner.
  const HWND oldBox = Link(PanelsTopToBottom()[0])->Handle();

  // A new search removes the panel and builds new ones.
  StartPowerSearchState();
  SendPage({Record(u"新", u"")});
  SendProgress(ThreadOverDone);
  QWidget* panel = PanelsTopToBottom()[0];
  MarkFetching(panel);
  form->MainStatusPanel->SetText(QStringLiteral("新的状态"));
  // This confirms the old handle no longer resolves to a control before it is used.
  ASSERT_EQ(kit::FindControl(oldBox), nullptr);

  // Neither a success nor a failure for the gone box may touch the status or the new panel, which
  // keeps its fetching caption and disabled buttons.
  for (const char* status : {"", "E"}) {
    SendDetail(status, oldBox, u"ed2k://|file|旧|1|A|/");
    EXPECT_EQ(Status(), QStringLiteral("新的状态"));
    EXPECT_EQ(Link(panel)->Text(), QString());
    EXPECT_FALSE(Control(panel, "ItemCopyButton0")->isEnabled());
    EXPECT_EQ(ControlText(panel, "ItemGetAddressButton0"), QStringLiteral("正在获取..."));
  }
  // An answer for an unknown handle is not recorded as an error.
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PowerWindowTest, SizesAndLinkUnderlinesAreNotClipped) {
  StartPowerSearchState();
  SendPage({Record(u"一", u"文件大小：1,023.9 GB"), Record(u"二", u"文件大小：1,024.3 MB"),
            Record(u"三", u"文件大小：999.9 KB"), Record(u"四", u"文件大小：88.8 GB"),
            Record(u"五", u"文件大小：1,048,575.9 GB")});
  SendProgress(ThreadOverDone);
  // Four panels overflow the list: the bar takes its strip, the list the rest.
  ASSERT_FALSE(form->Main_ScrollBar->isHidden());
  // The scroll bar takes a 19-pixel strip, leaving 475 pixels for the list and for each panel.
  EXPECT_EQ(form->Main_ScrollBox->width(), 494 - 19);
  for (int row = 0; row < form->ResultCount(); ++row) {
    QWidget* panel = ResultPanel(row);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), 475);
    auto* size =
        qobject_cast<QLabel*>(Control(panel, "ItemSizeLabel" + panel->objectName().mid(9)));
    ASSERT_NE(size, nullptr);
    SCOPED_TRACE(size->text().toStdString());
    // The label must be wide enough for its text and must end inside the panel.
    EXPECT_GE(size->width(), size->fontMetrics().horizontalAdvance(size->text()));
    EXPECT_LE(size->x() + size->width(), panel->width());
    // Sizes of the site's forms fit where they belong; a longer text moves
    // left rather than being cut.
    if (size->text().size() <= 10) {
      EXPECT_EQ(size->pos(), QPoint(420, 65));
    } else {
      EXPECT_LT(size->x(), 420);
    }
  }
  // Clearing the results hides the bar, so the list takes the full 494 pixels again.
  form->ClearData();
  EXPECT_TRUE(form->Main_ScrollBar->isHidden());
  EXPECT_EQ(form->Main_ScrollBox->width(), 494);  // no dead strip without the bar

  // Each link's underline is drawn inside the bottom strip: a row of the
  // text's colour across the whole caption.
  const QImage strip = form->BottomPanel->grab().toImage();
  for (kit::TLinkLabel* link : {form->BBS_Link_Label, form->CopyRight_Label}) {
    SCOPED_TRACE(link->objectName().toStdString());
    const QColor ink = kit::FontColor(link);
    // The link's x is moved into the bottom panel's coordinates, and one pixel is trimmed at each
    // end of the caption so antialiased edges do not count.
    const int left = form->Bottom_Right_Panel->x() + link->x() + 1;
    const int width = link->fontMetrics().horizontalAdvance(link->Caption()) - 2;
    bool underlined = false;
    for (int y = 0; y < strip.height() && !underlined; ++y) {
      int inked = 0;
      for (int x = left; x < left + width && x < strip.width(); ++x) {
        const QColor c = strip.pixelColor(x, y);
        // A pixel counts as ink when its red, green and blue differences from the text colour add
        // up to less than 90.
        inked += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                             std::abs(c.blue() - ink.blue()) <
                         90
                     ? 1
                     : 0;
      }
      // A row is an underline when at least nine tenths of the sampled pixels are ink; for
      // example, width 100 needs 90.
      underlined = inked >= width * 9 / 10;
    }
    EXPECT_TRUE(underlined);
  }
}

}  // namespace
}  // namespace kelvane::testing
