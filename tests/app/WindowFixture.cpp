/*
 * Helpers for the window tests: pointing the services at a fixture URL, pumping the Qt event loop
 * until a condition holds, and the WindowTest fixture. SetUp installs sinks that record notices
 * and error reports, then shows and activates the real main form; the Send helpers hand the form
 * the messages a worker would send, each payload moved into the message. Records made by Record
 * stay owned by records_ for the whole test, so pointers given to SendPage remain valid. TearDown
 * deletes the form, waits for workers and only then clears the sinks.
 */
#include "WindowFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/kit/Application.h"
#include "app/kit/Controls.h"
#include "app/kit/SkinMessage.h"
#include "catalogue/SearchThreadUnit.h"
#include "core/UnitGlobalVars.h"
#include "support/CodePage.h"
#include "support/Messaging.h"
#include "support/Threads.h"

namespace kelvane::testing {

void PointServicesAt(const std::string& baseUrl) {
  // The last argument 1 overwrites any value already set, such as the refusing address set at
  // start-up.
  setenv("KELVANE_SERVICE_URL", baseUrl.c_str(), 1);
  UsageReportUrl = FromUtf8(baseUrl + "/Tongji");
}

// Each round lets Qt process events for up to 10 ms and then sleeps 2 ms; past the deadline done
// is asked once more, so a condition met by the last round of events still counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(2);
  }
  return true;
}

void WaitForWorkers() {
  // The result is not checked: after 20 s the teardown goes on even if a worker is still alive.
  WaitUntil([] { return TThread::LiveCount() == 0; }, 20s);
}

void WindowTest::SetUp() {
  // Every notice must carry the fixed caption; the text is recorded before onNotice runs, so a
  // handler that inspects notices already sees it.
  kit::TSkinMessage::SetNoticeSink([this](const QString& caption, const QString& text) {
    EXPECT_EQ(caption, QStringLiteral("提示"));
    notices << text;
    if (onNotice) {
      onNotice(text);
    }
  });
  kit::TApplication::SetErrorSink([this](const QString& text) { errors << text; });
  form = new TMainForm();
  form->show();
  // A window that never appears ends SetUp here, so the tests do not run against a form that is
  // not shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  form->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(form));
}

void WindowTest::TearDown() {
  // Deleting the form before waiting for workers, and clearing the sinks last, keeps notices and
  // errors raised during shutdown recorded.
  delete form;
  form = nullptr;
  WaitForWorkers();
  kit::TSkinMessage::SetNoticeSink({});
  kit::TApplication::SetErrorSink({});
}

void WindowTest::Click(QWidget* control) {
  QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}

void WindowTest::TypeKeywords(const QString& text) {
  // clear empties the edit first, so insert leaves exactly the given text rather than adding to
  // it.
  form->Search_Edit->clear();
  form->Search_Edit->insert(text);
}

void WindowTest::SelectMode(int index) {
  Click(form->MainRadioGroup->ItemButton(index));
  // The click must move the group's selection to the same index, or the test stops here.
  ASSERT_EQ(form->MainRadioGroup->ItemIndex(), index);
}

void WindowTest::SendCatalogueAnswer(const QString& json) {
  auto result = std::make_unique<TResult>();
  result->JsonString = json.toStdU16String();
  // The answer text is stored as UTF-16 and goes with wParam 0.
  SendMessage(form->Handle(), UM_RECEIVEMESSAGE, 0, 0, MessagePayload(std::move(result)));
}

void WindowTest::SendProgress(std::intptr_t code, std::intptr_t value) {
  SendMessage(form->Handle(), UM_THREADOVER, code, value);
}

void WindowTest::SendPage(const std::vector<TSearchObj*>& records) {
  auto data = std::make_unique<TThreadMessageData>();
  data->ResultObjects = std::make_unique<TSearchObjList>();
  for (TSearchObj* record : records) {
    data->ResultObjects->Add(record);
  }
  // The records are added in the given order; ownership stays with records_ when they come from
  // Record.
  SendMessage(form->Handle(), UM_THREADOVER, ThreadOverPage, 0, MessagePayload(std::move(data)));
}

void WindowTest::SendDetail(const std::string& status, HWND linkBox, const std::u16string& link) {
  auto data = std::make_unique<TThreadMessageData>();
  data->ResultData = status;
  data->ResultObject = std::make_unique<TSearchObj>();
  data->ResultObject->Handle = linkBox;
  data->ResultObject->eMuleAddr = link;
  // The wParam 1 and the link box handle in the record go together to the form.
  SendMessage(form->Handle(), UM_GETSINGLEDETAIL, 1, 0, MessagePayload(std::move(data)));
}

TSearchObj* WindowTest::Record(const std::u16string& caption, const std::u16string& size,
                               const std::u16string& href, const std::u16string& referer) {
  auto record = std::make_unique<TSearchObj>();
  record->Caption = caption;
  record->Size = size;
  record->SearchUrl = href;
  record->Referer = referer;
  records_.push_back(std::move(record));
  // The returned pointer stays valid until the fixture is destroyed, since the vector holds
  // unique_ptrs and growth moves only the pointers.
  return records_.back().get();
}

QList<QWidget*> WindowTest::PanelsTopToBottom() {
  QList<QWidget*> panels = form->Main_ScrollBox->Panels();
  // Only visible panels are compared, each with the last visible one above it: a panel at y 0 with
  // height 40 requires the next visible panel at y 40.
  if (!form->Main_ScrollBox->isHidden()) {
    QWidget* above = nullptr;
    for (QWidget* panel : panels) {
      if (panel->isHidden()) {
        continue;
      }
      if (above != nullptr) {
        EXPECT_EQ(panel->y(), above->y() + above->height());
      }
      above = panel;
    }
  }
  return panels;
}

QStringList WindowTest::ResultCaptions() {
  QStringList captions;
  for (int row = 0; row < form->ResultCount(); ++row) {
    if (QWidget* panel = ResultPanel(row)) {
      // The label name is "ItemNameShowLabel" plus the panel's object name from its tenth
      // character on.
      captions << ControlText(panel, "ItemNameShowLabel" + panel->objectName().mid(9));
    }
  }
  // Scrolling back to the top afterwards and checking the layout again leaves the list as a test
  // would expect it.
  form->Main_ScrollBar->SetPosition(0);
  PanelsTopToBottom();
  return captions;
}

QWidget* WindowTest::ResultPanel(int row) {
  kit::TSkinScrollBox* box = form->Main_ScrollBox;
  // An out-of-range row records a failure and gives nullptr, which ResultCaptions skips.
  if (row < 0 || row >= box->RowCount()) {
    ADD_FAILURE() << "no result " << row;
    return nullptr;
  }
  // Scrolling to the row's top puts its panel in view before it is fetched and checked.
  form->Main_ScrollBar->SetPosition(box->RowTop(row));
  QWidget* panel = box->RowPanel(row);
  EXPECT_NE(panel, nullptr);
  EXPECT_TRUE(panel != nullptr && panel->isVisibleTo(box));
  return panel;
}

QWidget* WindowTest::Control(QWidget* panel, const QString& name) {
  // Only direct children of the panel are searched, so controls nested deeper are not found.
  return panel->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

QString WindowTest::ControlText(QWidget* panel, const QString& name) {
  QWidget* control = Control(panel, name);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    return label->text();
  }
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    return edit->text();
  }
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    return button->text();
  }
  // Any other widget type, or no control at all, records a failure and gives an empty string.
  ADD_FAILURE() << "no control " << name.toStdString() << " on "
                << panel->objectName().toStdString();
  return {};
}

QString WindowTest::Status() const {
  return form->MainStatusPanel->Text();
}

bool WindowTest::SearchButtonsEnabled() const {
  // The two search buttons must always agree; the search button's state stands for both.
  EXPECT_EQ(form->Search_Button->Enabled(), form->Lucky_Button->Enabled());
  return form->Search_Button->Enabled();
}

}  // namespace kelvane::testing
