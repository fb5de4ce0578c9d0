// The catalogue answer as the window shows it: one panel per resource, in
// the answer's order, and the nothing-found notice for every failed answer.
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include "WindowFixture.h"
#include "app/kit/Controls.h"

namespace kelvane::testing {
namespace {

class CatalogueWindowTest : public WindowTest {};

TEST_F(CatalogueWindowTest, PanelsShowTheResourcesInTheAnswersOrder) {
  form->Search_Button->SetEnabled(false);
  form->Lucky_Button->SetEnabled(false);
  SendCatalogueAnswer(QStringLiteral(
      R"([{"DIT_NAME":"第一","DIT_ED2K":"ed2k://|file|a|1536|A|/","DIT_SIZE":"1536"},)"
      R"( {"DIT_SIZE":2048,"DIT_ED2K":"ed2k://|file|b|2048|B|/","DIT_NAME":"<b>第二</b>"},)"
      R"( {"DIT_NAME":"第三","DIT_ED2K":"ed2k://|file|c|1|C|/","DIT_SIZE":"1073741824"}])"));

  EXPECT_TRUE(notices.isEmpty());
  EXPECT_EQ(Status(), QString());
  EXPECT_TRUE(SearchButtonsEnabled());
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
  const QList<QWidget*> panels = PanelsTopToBottom();
  ASSERT_EQ(panels.size(), 3);
  EXPECT_EQ(form->ResultCount(), 3);
  const QString names[] = {"第一", "<b>第二</b>", "第三"};
  const QString links[] = {"ed2k://|file|a|1536|A|/", "ed2k://|file|b|2048|B|/",
                           "ed2k://|file|c|1|C|/"};
  const QString sizes[] = {"1.50 KB ", "2.00 KB ", "1.00 GB "};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QWidget* panel = panels[i];
    const QString n = QString::number(i);
    EXPECT_EQ(panel->objectName(), "ItemPanel" + n);
    EXPECT_EQ(panel->geometry(), QRect(0, 95 * i, 494, 95));  // no bar: the full width
    EXPECT_EQ(kit::AlignOf(panel), kit::TAlign::alTop);

    auto* name = qobject_cast<kit::TPlainLabel*>(Control(panel, "ItemNameShowLabel" + n));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), names[i]);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->pos(), QPoint(100, 11));
    EXPECT_EQ(name->size(), name->sizeHint());
    EXPECT_EQ(kit::FontColor(name), QColor(255, 255, 0));

    auto* caption = qobject_cast<kit::TSkinLabel*>(Control(panel, "ItemED2KLabel" + n));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QStringLiteral("电驴地址："));
    EXPECT_EQ(caption->pos(), QPoint(15, 35));
    EXPECT_EQ(caption->width(), 70);
    EXPECT_TRUE(caption->alignment() & Qt::AlignHCenter);

    auto* link = qobject_cast<kit::TSkinEdit*>(Control(panel, "ItemED2KShowEdit" + n));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Text(), links[i]);
    EXPECT_TRUE(link->isReadOnly());
    EXPECT_EQ(link->pos(), QPoint(100, 31));
    EXPECT_EQ(link->width(), 360);
    EXPECT_EQ(kit::FontColor(link), QColor(Qt::white));

    auto* copy = qobject_cast<kit::TSkinButton*>(Control(panel, "ItemCopyButton" + n));
    auto* thunder = qobject_cast<kit::TSkinButton*>(Control(panel, "ItemThunderButton" + n));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(thunder, nullptr);
    EXPECT_EQ(copy->geometry(), QRect(13, 60, 75, 25));
    EXPECT_EQ(copy->Caption(), QStringLiteral("复制地址"));
    EXPECT_EQ(thunder->geometry(), QRect(100, 60, 75, 25));
    EXPECT_EQ(thunder->Caption(), QStringLiteral("迅雷下载"));
    EXPECT_EQ(Control(panel, "ItemGetAddressButton" + n), nullptr);

    auto* size = qobject_cast<kit::TPlainLabel*>(Control(panel, "ItemSizeLabel" + n));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->text(), sizes[i]);
    EXPECT_EQ(size->pos(), QPoint(400, 65));
    EXPECT_EQ(kit::FontColor(size), QColor(255, 0, 0));
    for (QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      EXPECT_TRUE(control->isVisibleTo(form)) << control->objectName().toStdString();
    }

    // The unnamed caption "资源名称：" at 15, 10.
    bool captionFound = false;
    for (auto* label : panel->findChildren<kit::TSkinLabel*>(Qt::FindDirectChildrenOnly)) {
      if (label->objectName().isEmpty() && label->text() == QStringLiteral("资源名称：")) {
        captionFound = label->pos() == QPoint(15, 10) && label->width() == 70;
      }
    }
    EXPECT_TRUE(captionFound);
  }
}

TEST_F(CatalogueWindowTest, SizesFollowTheIntegerConversion) {
  const QString sizes[] = {"1073741824", "1536", "1023", "-5", "", "0x400", "$1000", "2048kb"};
  const QString shown[] = {"1.00 GB ",   "1.50 KB ", "1023 Byte(s) ", "-5 Byte(s) ",
                           "0 Byte(s) ", "1.00 KB ", "4.00 KB ",      "2.00 KB "};
  QString json = "[";
  for (const QString& size : sizes) {
    json += QStringLiteral(R"({"DIT_NAME":"x","DIT_ED2K":"ed2k://x","DIT_SIZE":"%1"},)").arg(size);
  }
  json.chop(1);
  SendCatalogueAnswer(json + "]");
  ASSERT_EQ(form->ResultCount(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ControlText(ResultPanel(i), "ItemSizeLabel" + QString::number(i)), shown[i]) << i;
  }
}

TEST_F(CatalogueWindowTest, EveryPositionThatHoldsAnObjectGetsItsPanel) {
  // Position 0 counts like any other; one resource shows one panel.
  SendCatalogueAnswer(QStringLiteral(R"([{"DIT_NAME":"唯一"}])"));
  QList<QWidget*> panels = PanelsTopToBottom();
  ASSERT_EQ(panels.size(), 1);
  EXPECT_EQ(ControlText(panels[0], "ItemNameShowLabel0"), QStringLiteral("唯一"));
  EXPECT_EQ(ControlText(panels[0], "ItemED2KShowEdit0"), QString());  // no "DIT_ED2K"
  EXPECT_EQ(ControlText(panels[0], "ItemSizeLabel0"), QStringLiteral("0 Byte(s) "));

  // Elements that are not objects have nothing to show; the others keep
  // their positions in their names. Text after the array is ignored.
  form->ClearData();
  SendCatalogueAnswer(QStringLiteral(R"([null, {"DIT_NAME":"一"}, 7, "x", {}] 尾巴)"));
  panels = PanelsTopToBottom();
  ASSERT_EQ(panels.size(), 2);
  EXPECT_EQ(panels[0]->objectName(), QStringLiteral("ItemPanel1"));
  EXPECT_EQ(panels[1]->objectName(), QStringLiteral("ItemPanel4"));
  EXPECT_EQ(ControlText(panels[1], "ItemNameShowLabel4"), QString());
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_EQ(Status(), QString());
}

TEST_F(CatalogueWindowTest, ALargeAnswerBuildsOnlyThePanelsInViewAndDropsNothing) {
  // Twenty thousand resources: every one is in the list and in order, the
  // scroll range covers them all, and only the panels seen are built.
  constexpr int kResults = 20000;
  QString json = QStringLiteral("[");
  for (int i = 0; i < kResults; ++i) {
    json += QStringLiteral(
                R"(%1{"DIT_NAME":"n%2","DIT_ED2K":"ed2k://|file|n%2|1|A|/","DIT_SIZE":"%2"})")
                .arg(i == 0 ? "" : ",")
                .arg(i);
  }
  SendCatalogueAnswer(json + "]");
  EXPECT_TRUE(SearchButtonsEnabled());
  ASSERT_EQ(form->ResultCount(), kResults);
  EXPECT_EQ(form->Main_ScrollBar->Max(), 95 * kResults - 303);
  EXPECT_LE(form->ItemList().size(), 5);
  for (int row : {0, 1, 9999, kResults - 1}) {
    SCOPED_TRACE(row);
    QWidget* panel = ResultPanel(row);
    ASSERT_NE(panel, nullptr);
    const QString n = QString::number(row);
    EXPECT_EQ(panel->objectName(), "ItemPanel" + n);
    EXPECT_EQ(ControlText(panel, "ItemNameShowLabel" + n), "n" + n);
    EXPECT_EQ(ControlText(panel, "ItemED2KShowEdit" + n), "ed2k://|file|n" + n + "|1|A|/");
  }
  EXPECT_LE(form->ItemList().size(), 20);
  // A panel built late works like any other: its copy button copies its link.
  Click(Control(ResultPanel(kResults - 1), "ItemCopyButton" + QString::number(kResults - 1)));
  EXPECT_EQ(notices, QStringList{QStringLiteral("复制成功！")});
}

TEST_F(CatalogueWindowTest, PlainLabelsUseTheWindowsFontOnEveryPanel) {
  // The names and sizes are drawn in the window's default font (Tahoma,
  // 11 px), on the first panels and on one built late, when it is scrolled
  // to, alike.
  constexpr int kResults = 50;
  QString json = QStringLiteral("[");
  for (int i = 0; i < kResults; ++i) {
    json += QStringLiteral(R"(%1{"DIT_NAME":"n%2","DIT_ED2K":"ed2k://x","DIT_SIZE":"%2"})")
                .arg(i == 0 ? "" : ",")
                .arg(i);
  }
  SendCatalogueAnswer(json + "]");
  ASSERT_EQ(form->ResultCount(), kResults);
  for (int row : {0, kResults - 1}) {
    QWidget* panel = ResultPanel(row);
    ASSERT_NE(panel, nullptr);
    const QString n = QString::number(row);
    for (const QString& name : {"ItemNameShowLabel" + n, "ItemSizeLabel" + n}) {
      SCOPED_TRACE((name).toStdString());
      QWidget* label = Control(panel, name);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->font().families().value(0), QStringLiteral("Tahoma"));
      EXPECT_TRUE(label->font().families().contains(QStringLiteral("WenQuanYi Micro Hei")));
      EXPECT_EQ(label->font().pixelSize(), 11);
      EXPECT_EQ(QFontInfo(label->font()).pixelSize(), 11);
      EXPECT_EQ(label->fontMetrics().height(), form->fontMetrics().height());
    }
  }
}

TEST_F(CatalogueWindowTest, AVeryLongNameShowsItsFirstThousandCharacters) {
  // Ten megabytes of name; a character of two code units sits across the cut.
  QString name = QString(999, QChar(u'名')) + QStringLiteral("😀") + QString(10 << 20, QChar(u'x'));
  SendCatalogueAnswer(R"([{"DIT_NAME":")" + name + R"(","DIT_SIZE":"1"}])");
  QWidget* panel = ResultPanel(0);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(ControlText(panel, "ItemNameShowLabel0"), QString(999, QChar(u'名')) + u'…');
  name = QString(1000, QChar(u'a'));
  SendCatalogueAnswer(R"([{"DIT_NAME":")" + name + R"("}])");
  EXPECT_EQ(ControlText(ResultPanel(0), "ItemNameShowLabel0"), name);  // exactly 1,000: whole
  // The window still goes at once (TearDown deletes it).
}

TEST_F(CatalogueWindowTest, AVeryLongLinkShowsItsBeginningAndCopiesWhole) {
  // Eight megabytes of link: the box lays out only its first 4,096
  // characters, while the copy button and a copy of the whole box give all
  // of it.
  const QString link = QStringLiteral("ed2k://|file|") + QString(8 << 20, QChar(u'l')) + "|/";
  SendCatalogueAnswer(R"([{"DIT_NAME":"n","DIT_ED2K":")" + link + R"(","DIT_SIZE":"1"}])");
  QWidget* panel = ResultPanel(0);
  ASSERT_NE(panel, nullptr);
  auto* box = qobject_cast<kit::TSkinEdit*>(Control(panel, "ItemED2KShowEdit0"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), link.left(4096) + u'…');
  EXPECT_EQ(box->Text(), link);

  QGuiApplication::clipboard()->clear();
  Click(Control(panel, "ItemCopyButton0"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);

  QGuiApplication::clipboard()->clear();
  box->SelectAll();
  QTest::keySequence(box, QKeySequence::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
  box->setSelection(0, 13);  // a part is copied as shown
  QTest::keySequence(box, QKeySequence::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ed2k://|file|"));
}

TEST_F(CatalogueWindowTest, AnswersWithNothingToShowEndInTheNothingFoundNotice) {
  struct Case {
    QString answer;
    bool areaHidden;  // only an empty array hides the result area
  } cases[] = {
      {"", false},         {"not json", false}, {R"({"DIT_NAME":"x"})", false},
      {"\"text\"", false}, {"[", false},        {"[]", true},
      {" [ ] ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    form->ClearData();
    notices.clear();
    form->Search_Button->SetEnabled(false);
    form->Lucky_Button->SetEnabled(false);
    SendCatalogueAnswer(c.answer);
    EXPECT_EQ(notices, QStringList{QStringLiteral("没有搜索到资源！")});
    EXPECT_EQ(Status(), QStringLiteral("没有搜索到资源！"));
    EXPECT_TRUE(SearchButtonsEnabled());
    EXPECT_TRUE(form->ItemList().isEmpty());
    EXPECT_EQ(form->Main_ScrollBox->isHidden(), c.areaHidden);
  }
  // The hidden area comes back when the next search clears the list.
  TypeKeywords(QStringLiteral("x"));
  Click(form->Search_Button);
  EXPECT_FALSE(form->Main_ScrollBox->isHidden());
}

TEST_F(CatalogueWindowTest, StatusSaysSearchDoneWhileTheNoticeIsOpen) {
  QString statusDuringNotice;
  onNotice = [&](const QString&) { statusDuringNotice = Status(); };
  SendCatalogueAnswer(QStringLiteral("[]"));
  EXPECT_EQ(statusDuringNotice, QStringLiteral("资源搜索完成"));
}

}  // namespace
}  // namespace kelvane::testing
