// The window kit: messages from worker threads to a window, handles and
// look-ups, the scroll box's stacking, and the download manager's object.
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "WindowFixture.h"
#include "app/kit/Application.h"
#include "app/kit/Controls.h"
#include "app/kit/Form.h"
#include "app/kit/Handles.h"
#include "app/kit/SkinScrollBox.h"
#include "app/kit/ThunderAgent.h"
#include "support/CodePage.h"
#include "support/Messaging.h"
#include "support/Threads.h"

namespace kelvane::testing {
namespace {

// Count live Counted payloads; SetUp zeroes them, because they are globals shared by every test,
// and TearDown fails any test that leaves a payload alive.
std::atomic<int> payloadsAlive{0};
std::atomic<int> payloadsFreed{0};

// A payload whose constructor and destructor move the two counters, so a test can see whether the
// messaging code destroyed what it carried, and how many times.
struct Counted {
  Counted() { ++payloadsAlive; }
  ~Counted() {
    --payloadsAlive;
    ++payloadsFreed;
  }
};

// The message number that every messaging test binds on its form and then sends from a worker
// thread.
constexpr std::uint32_t kTestMessage = 3000;

class FormMessagingTest : public ::testing::Test {
 protected:
  // Routes every report from TApplication into this fixture's list, so a test can check exactly
  // which errors escaped its handlers.
  void SetUp() override {
    payloadsAlive = 0;
    payloadsFreed = 0;
    kit::TApplication::SetErrorSink([this](const QString& text) { errors << text; });
  }
  // The sink captures this fixture, so it is cleared before the fixture goes away; a payload still
  // alive at that point means the messaging code lost one.
  void TearDown() override {
    kit::TApplication::SetErrorSink({});
    EXPECT_EQ(payloadsAlive, 0);
  }
  QStringList errors;
};

// The sender must block until the handler finishes, and the handler must run on the GUI thread.
// The handler spins the event loop for 30 ms, then checks that the worker has still not returned.
TEST_F(FormMessagingTest, HandlerRunsOnTheGuiThreadWhileTheSenderWaits) {
  kit::TForm form;
  std::atomic<bool> senderReturned{false};
  bool senderWaited = false;
  std::thread::id handlerThread;
  // All captures are by reference. This is safe only because the test waits for the worker and
  // joins it before these locals go out of scope.
  form.BindMessage(kTestMessage, [&](TMessage& m) {
    handlerThread = std::this_thread::get_id();
    QTest::qWait(30);  // the GUI keeps running meanwhile; the sender must not
    senderWaited = !senderReturned;
    EXPECT_EQ(m.WParam, 7);
    // The handler takes the Counted that the worker packed. The final check of exactly one free
    // shows that taking it does not make the machinery destroy it a second time.
    EXPECT_NE(m.Payload.Take<Counted>(), nullptr);
  });
  // The handle is read on the GUI thread before the worker starts; the worker touches nothing of
  // the form except this handle.
  const HWND handle = form.Handle();
  bool delivered = false;
  std::thread worker([&] {
    // SendMessage returns only once the message has been handled or refused; its result says
    // which.
    delivered =
        SendMessage(handle, kTestMessage, 7, 0, MessagePayload(std::make_unique<Counted>()));
    senderReturned = true;
  });
  // The main thread must keep serving messages while it waits, because the handler runs on it.
  // Joining straight away would block it, and the blocked sender would never be answered.
  WaitUntil([&] { return senderReturned.load(); });
  worker.join();
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(senderWaited);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  EXPECT_EQ(payloadsFreed, 1);
}

// Each payload is freed exactly once in both cases: when a handler leaves it untaken, and when the
// send fails because the window no longer exists.
TEST_F(FormMessagingTest, PayloadsAreFreedOnceWhetherDeliveredOrNot) {
  auto form = std::make_unique<kit::TForm>();
  form->BindMessage(kTestMessage, [](TMessage&) {});  // takes nothing
  const HWND handle = form->Handle();

  std::thread worker([&] {
    SendMessage(handle, kTestMessage, 0, 0, MessagePayload(std::make_unique<Counted>()));
  });
  // The free happens on the GUI side after the handler runs, so the wait keeps events flowing
  // instead of joining first.
  WaitUntil([&] { return payloadsFreed == 1; });
  worker.join();
  EXPECT_EQ(payloadsFreed, 1);

  form.reset();  // the window is gone: sends fail at once
  bool delivered = true;
  // This worker is joined directly: a send to a destroyed window needs nothing from the GUI
  // thread, so it cannot wait on it.
  std::thread late([&] {
    delivered =
        SendMessage(handle, kTestMessage, 0, 0, MessagePayload(std::make_unique<Counted>()));
  });
  late.join();
  EXPECT_FALSE(delivered);
  EXPECT_EQ(payloadsFreed, 2);
}

// The window is destroyed while a message waits for it. The handler must not run, the sender must
// be told "not delivered", and the payload must be freed once.
TEST_F(FormMessagingTest, AMessageQueuedForAWindowThatCloses) {
  auto form = std::make_unique<kit::TForm>();
  bool handled = false;
  form->BindMessage(kTestMessage, [&](TMessage&) { handled = true; });
  const HWND handle = form->Handle();
  std::atomic<bool> returned{false};
  bool delivered = true;
  std::thread worker([&] {
    delivered =
        SendMessage(handle, kTestMessage, 0, 0, MessagePayload(std::make_unique<Counted>()));
    returned = true;
  });
  // The message is queued but the window goes before its turn comes.
  while (payloadsAlive == 0 && !returned) {
    std::this_thread::yield();
  }
  // qSleep blocks without processing events, unlike qWait. This gives the worker time to queue its
  // message while the GUI never dispatches it.
  QTest::qSleep(20);
  form.reset();
  WaitUntil([&] { return returned.load(); });
  worker.join();
  EXPECT_FALSE(handled);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(payloadsFreed, 1);
}

// An exception thrown in a message handler is caught and its what() text goes to the error sink.
// The sender still returns, and the payload is still freed.
TEST_F(FormMessagingTest, AnErrorEscapingAHandlerGoesToTheErrorReport) {
  kit::TForm form;
  form.BindMessage(kTestMessage, [](TMessage&) { throw std::runtime_error("处理消息时出错"); });
  const HWND handle = form.Handle();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    SendMessage(handle, kTestMessage, 0, 0, MessagePayload(std::make_unique<Counted>()));
    returned = true;
  });
  WaitUntil([&] { return returned.load(); });
  worker.join();
  EXPECT_EQ(errors, QStringList{QStringLiteral("处理消息时出错")});
  EXPECT_EQ(payloadsFreed, 1);

  // A click handler's error ends there too.
  kit::TSkinButton button(&form);
  // click() calls the handler synchronously. Its exception must become the second report instead
  // of leaving click().
  button.SetOnClick([](QObject*) { throw std::runtime_error("按钮出错"); });
  button.click();
  // value(1) yields an empty string when there is no second report, so a missing report fails the
  // comparison instead of crashing.
  EXPECT_EQ(errors.value(1), QStringLiteral("按钮出错"));
}

// HandleOf gives a nonzero handle on first use and the same one afterwards. FindControl maps that
// handle back to the control only while the control lives, and handle 0 finds nothing.
TEST(KitHandles, HandlesAreNeverReusedAndFindNothingOnceTheControlIsGone) {
  QWidget parent;
  auto* first = new kit::TSkinEdit(&parent);
  const HWND handle = kit::HandleOf(first);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(kit::HandleOf(first), handle);
  EXPECT_EQ(kit::FindControl(handle), first);
  delete first;
  EXPECT_EQ(kit::FindControl(handle), nullptr);
  // Even a control that lands at the same address gets a new handle.
  auto* second = new kit::TSkinEdit(&parent);
  EXPECT_NE(kit::HandleOf(second), handle);
  EXPECT_EQ(kit::FindControl(0), nullptr);
}

// FindChildControl looks only at the given widget's direct children. The button inside the panel
// is found from the panel, but not from the panel's parent.
TEST(KitHandles, NameLookUpSearchesDirectChildrenOnly) {
  QWidget parent;
  auto* panel = new kit::TSkinPanel(&parent);
  kit::SetComponentName(panel, QStringLiteral("ItemPanel0"));
  auto* nested = new kit::TSkinButton(panel);
  kit::SetComponentName(nested, QStringLiteral("ItemCopyButton0"));
  EXPECT_EQ(kit::FindChildControl(&parent, QStringLiteral("ItemPanel0")), panel);
  EXPECT_EQ(kit::FindChildControl(panel, QStringLiteral("ItemCopyButton0")), nested);
  EXPECT_EQ(kit::FindChildControl(&parent, QStringLiteral("ItemCopyButton0")), nullptr);
}

// Parent 219 wide, box 200, bar 19 at x = 200. Three 40-pixel panels make 120 pixels in a
// 100-pixel box, so the bar appears with maximum 120 - 100 = 20 and a page step equal to the box
// height.
TEST(KitScrollBox, NewPanelsGoOnTopAndTheBarFollowsTheOverflow) {
  QWidget parent;
  parent.resize(219, 100);
  kit::TSkinScrollBox box(&parent);
  kit::TSkinScrollBar bar(&parent);
  box.setGeometry(0, 0, 200, 100);
  bar.setGeometry(200, 0, 19, 100);
  bar.hide();
  // Attaching a hidden bar gives its strip to the box: 200 + 19 = 219.
  box.SetVertScrollBar(&bar);
  EXPECT_EQ(box.width(), 219);  // no bar: the whole width
  QList<QPointer<kit::TSkinPanel>> added;
  for (int i = 0; i < 3; ++i) {
    auto* panel = new kit::TSkinPanel();
    panel->resize(50, 40);
    // Each panel goes to the top of the stack, so the last one added is listed first.
    box.AddTopPanel(panel);
    added << panel;
  }
  const QList<QWidget*> panels = box.Panels();
  ASSERT_EQ(panels.size(), 3);
  EXPECT_EQ(panels[0], added[2]);
  EXPECT_EQ(panels[2], added[0]);
  EXPECT_FALSE(bar.isHidden());
  EXPECT_EQ(box.width(), 200);  // the bar's strip is left to it
  // Panels stretch to the box's width and are stacked from y = 0 by their heights: the third
  // starts at 2 × 40 = 80.
  EXPECT_EQ(panels[0]->geometry(), QRect(0, 0, 200, 40));
  EXPECT_EQ(panels[2]->geometry(), QRect(0, 80, 200, 40));
  EXPECT_EQ(bar.maximum(), 20);
  EXPECT_EQ(bar.pageStep(), 100);
  // 500 is clamped to the maximum of 20, and every panel moves up by that amount: 0 → -20 and 80 →
  // 60.
  bar.SetPosition(500);
  EXPECT_EQ(bar.Position(), 20);
  EXPECT_EQ(panels[0]->y(), -20);
  EXPECT_EQ(panels[2]->y(), 60);

  // With one panel gone the list is 80 pixels, which fits in 100. The bar hides, the box takes
  // back its 219 width, and the list returns to the top. The box is allowed up to 2 s, so the
  // relayout need not happen inside delete.
  delete added[1];
  WaitUntil([&] { return box.Panels().size() == 2 && panels[0]->y() == 0 && bar.isHidden(); }, 2s);
  EXPECT_TRUE(bar.isHidden());
  EXPECT_EQ(box.Panels()[1]->geometry(), QRect(0, 40, 219, 40));
}

// 1000 rows of 95 pixels in a 303-pixel box. The bar covers 95000 - 303 = 94697, but panels are
// built only for the rows that the view overlaps, through the row builder.
TEST(KitScrollBox, RowsGetTheirPanelsWhenTheyComeIntoView) {
  QWidget parent;
  parent.resize(219, 303);
  kit::TSkinScrollBox box(&parent);
  kit::TSkinScrollBar bar(&parent);
  box.setGeometry(0, 0, 200, 303);
  bar.setGeometry(200, 0, 19, 303);
  bar.hide();
  box.SetVertScrollBar(&bar);
  std::vector<quint64> built;
  box.SetRowBuilder([&](quint64 key) {
    built.push_back(key);
    // Each built panel is named after its key, so later checks can tell which row a panel belongs
    // to.
    auto* panel = new kit::TSkinPanel(box.Contents());
    kit::SetComponentName(panel, QString::number(key));
    return panel;
  });
  std::vector<quint64> keys;
  for (quint64 k = 0; k < 1000; ++k) {
    keys.push_back(1000 + k);
  }
  box.AddTopRows(keys, 95);
  // The range covers every row; only the rows in view have panels.
  EXPECT_EQ(box.RowCount(), 1000);
  EXPECT_EQ(bar.maximum(), 95 * 1000 - 303);
  // At position 0 the view spans pixels 0..303, which touch rows 0..3 (row 3 starts at 285).
  EXPECT_EQ(built, (std::vector<quint64>{1000, 1001, 1002, 1003}));

  // At 94697 the view starts inside row 996 (94620..94715) and runs to the end. That builds rows
  // 996..999, with keys 1996..1999, so 8 panels in all.
  bar.SetPosition(bar.maximum());
  EXPECT_EQ(built.size(), 8u);
  EXPECT_EQ(built.back(), 1999u);
  // Row 999 starts at 999 × 95 = 94905, which is 94905 - 94697 = 208 = 303 - 95 in the view.
  EXPECT_EQ(box.RowPanel(999)->geometry(), QRect(0, 303 - 95, 200, 95));
  EXPECT_TRUE(box.RowPanel(0)->isHidden());  // out of view, kept
  EXPECT_EQ(box.RowPanel(500), nullptr);

  // Rows put on top later push the rest down; panels keep their rows.
  box.AddTopRows({1, 2}, 95);
  EXPECT_EQ(box.RowCount(), 1002);
  EXPECT_EQ(box.RowPanel(1001)->objectName(), QStringLiteral("1999"));
  bar.SetPosition(0);
  EXPECT_EQ(box.RowPanel(0)->objectName(), QStringLiteral("1"));
  EXPECT_EQ(box.RowPanel(2)->objectName(), QStringLiteral("1000"));
  // Back at position 0, rows 0..3 are keys 1, 2, 1000 and 1001; row 2 sits at 2 × 95 = 190.
  EXPECT_EQ(box.RowPanel(2)->y(), 190);

  // Dropping the rows without panels leaves the built ones, in order.
  box.ClearRows();
  QStringList names;
  for (QWidget* panel : box.Panels()) {
    names << panel->objectName();
  }
  // (1994 and 1995 came into view when the two rows pushed the list down.)
  EXPECT_EQ(names, QStringList({"1", "2", "1000", "1001", "1002", "1003", "1994", "1995", "1996",
                                "1997", "1998", "1999"}));
}

// ---- The download manager's object ----

TEST(ThunderAgent, CallsByNameWithTheirArgumentsAreChecked) {
  // The class name is matched without regard to case. Every failure shown here is reported as
  // EOleError.
  auto agent = kit::CreateOleObject(u"thunderagent.agent.1");  // names ignore case
  ASSERT_NE(agent, nullptr);
  std::u16string link = u"http://not-ed2k";
  // AddTask takes eight arguments: a pointer to the link, four empty strings, then two 8-bit
  // values around a 32-bit one.
  std::vector<kit::OleVariant> eight{
      &link,           std::u16string(), std::u16string(), std::u16string(), std::u16string(),
      std::int8_t{-1}, std::int32_t{0},  std::int8_t{-1}};
  EXPECT_THROW(agent->Invoke(u"AddTask", eight), kit::EOleError);
  link = u"ed2k://|";  // no link (wire::IsEd2kLink)
  EXPECT_THROW(agent->Invoke(u"AddTask", eight), kit::EOleError);
  std::vector<kit::OleVariant> one{&link};
  // The same link with one argument instead of eight is refused.
  EXPECT_THROW(agent->Invoke(u"AddTask", one), kit::EOleError);
  EXPECT_THROW(agent->Invoke(u"NoSuchMethod", one), kit::EOleError);
  std::vector<kit::OleVariant> none;
  // Method names also ignore case, and committing with no task added is not an error.
  EXPECT_NO_THROW(agent->Invoke(u"commitTASKS", none));  // nothing to hand over
  EXPECT_THROW(kit::CreateOleObject(u"Nobody.Serves.This"), kit::EOleError);
}

class Ed2kHandlerTest : public ::testing::Test {
 protected:
  // PATH is saved so each test can narrow it freely, and the handler variable is cleared so the
  // test's environment cannot choose the handler.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    unsetenv("KELVANE_ED2K_HANDLER");
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("KELVANE_ED2K_HANDLER");
  }
  std::string savedPath_;
};

// With PATH holding only a temporary directory: nothing found gives "". Then xdg-open is found
// alone, then ed2k is preferred over it, and finally the environment variable wins even though
// that path was never created.
TEST_F(Ed2kHandlerTest, PrefersTheChosenProgramThenAmuleThenXdgOpen) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  // Writes a shell script that exits 0 and gives the owner read and execute rights, so it is found
  // as a program on PATH.
  auto makeProgram = [&](const QString& name) {
    QFile file(bin.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  };
  setenv("PATH", bin.path().toLocal8Bit().constData(), 1);
  EXPECT_EQ(kit::FindEd2kHandler(), "");
  makeProgram("xdg-open");
  EXPECT_EQ(kit::FindEd2kHandler(), "xdg-open");
  makeProgram("ed2k");
  EXPECT_EQ(kit::FindEd2kHandler(), "ed2k");
  setenv("KELVANE_ED2K_HANDLER", "/opt/my-handler", 1);
  EXPECT_EQ(kit::FindEd2kHandler(), "/opt/my-handler");
}

// AddTask accepts a well-formed link without any handler. The failure comes only at CommitTasks,
// when a program has to be found.
TEST_F(Ed2kHandlerTest, NoHandlerAtAllIsAnError) {
  setenv("PATH", "/nonexistent", 1);
  auto agent = kit::CreateOleObject(u"ThunderAgent.Agent.1");
  std::u16string link = u"ed2k://|file|a|1|A|/";
  std::vector<kit::OleVariant> args{
      &link,           std::u16string(), std::u16string(), std::u16string(), std::u16string(),
      std::int8_t{-1}, std::int32_t{0},  std::int8_t{-1}};
  agent->Invoke(u"AddTask", args);
  std::vector<kit::OleVariant> none;
  EXPECT_THROW(agent->Invoke(u"CommitTasks", none), kit::EOleError);
}

TEST_F(Ed2kHandlerTest, AProgramThatCannotStartFailsAtOnce) {
  // Starting a missing program throws at once, and so does an empty argument list.
  EXPECT_THROW(kit::StartEd2kHandler({"/nonexistent/ed2k-handler", "ed2k://|file|a|1|A|/"}),
               kit::EOleError);
  EXPECT_THROW(kit::StartEd2kHandler({}), kit::EOleError);
}

}  // namespace
}  // namespace kelvane::testing
