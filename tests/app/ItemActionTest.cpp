// The buttons of a result panel: copy to the clipboard, hand the link to the
// download manager, select the link.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "WindowFixture.h"
#include "app/kit/Automation.h"
#include "app/kit/ThunderAgent.h"

namespace kelvane::testing {
namespace {

// One late-bound call as the automation object received it.
struct Call {
  std::u16string method;
  std::vector<kit::OleVariant> args;
};

// Stands in for the download manager's object and records what it is told.
class RecordingAgent : public kit::TAutomationObject {
 public:
  explicit RecordingAgent(std::vector<Call>* calls) : calls_(calls) {}
  kit::OleVariant Invoke(std::u16string_view name, std::vector<kit::OleVariant>& args) override {
    Call call{std::u16string(name), {}};
    for (const kit::OleVariant& arg : args) {
      // A by-reference string is recorded by its text.
      if (const auto* ref = std::get_if<std::u16string*>(&arg)) {
        call.args.emplace_back(u"&" + **ref);
      } else {
        call.args.push_back(arg);
      }
    }
    calls_->push_back(std::move(call));
    return {};
  }

 private:
  std::vector<Call>* calls_;
};

class ItemActionTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    argsFile_ = dir_.filePath(QStringLiteral("args"));
    setenv("KELVANE_TEST_ARGS_FILE", argsFile_.toLocal8Bit().constData(), 1);
    setenv("KELVANE_ED2K_HANDLER", KELVANE_RECORD_ARGS_SCRIPT, 1);
  }
  void TearDown() override {
    unsetenv("KELVANE_ED2K_HANDLER");
    unsetenv("KELVANE_TEST_ARGS_FILE");
    kit::RegisterAutomationClass(std::u16string(kit::TThunderAgent::kProgId),
                                 [] { return std::make_unique<kit::TThunderAgent>(); });
    WindowTest::TearDown();
  }

  void ShowCatalogue(const QStringList& links) {
    QString json = "[";
    for (const QString& link : links) {
      QJsonLike(json, link);
    }
    json.chop(1);
    SendCatalogueAnswer(json + "]");
    ASSERT_EQ(form->ResultCount(), links.size());
  }
  static void QJsonLike(QString& json, const QString& link) {
    QString escaped = link;
    escaped.replace("\\", "\\\\").replace("\"", "\\\"");
    json += QStringLiteral(R"({"DIT_NAME":"n","DIT_ED2K":"%1","DIT_SIZE":"1"},)").arg(escaped);
  }

  // The panel of answer position `index` (every position holds an object).
  QWidget* Panel(int index) { return ResultPanel(index); }

  // The arguments the handler script received; empty when it never ran.
  QStringList HandlerArguments() {
    QFile file(argsFile_);
    if (!file.open(QIODevice::ReadOnly)) {
      return {};
    }
    const QByteArray all = file.readAll();
    const qsizetype newline = all.indexOf('\n');
    QStringList args;
    for (const QByteArray& arg : all.mid(newline + 1).split('\0')) {
      args << QString::fromUtf8(arg);
    }
    args.removeLast();  // after the last NUL
    EXPECT_EQ(all.left(newline).toInt(), args.size());
    return args;
  }

  // Waits until the handler script has written what it received.
  bool WaitForHandler() {
    return WaitUntil([&] { return QFile::exists(argsFile_); });
  }

  void RecordAutomationCalls() {
    kit::RegisterAutomationClass(std::u16string(kit::TThunderAgent::kProgId),
                                 [this] { return std::make_unique<RecordingAgent>(&calls_); });
  }

  QTemporaryDir dir_;
  QString argsFile_;
  std::vector<Call> calls_;
};

TEST_F(ItemActionTest, CopyPutsThePanelsLinkOnTheClipboard) {
  ShowCatalogue({"ed2k://|file|零|1|A|/", "ed2k://|file|一|2|B|/"});
  QGuiApplication::clipboard()->setText(QStringLiteral("old"));
  Click(Control(Panel(1), "ItemCopyButton1"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ed2k://|file|一|2|B|/"));
  EXPECT_EQ(notices, QStringList{QStringLiteral("复制成功！")});
}

TEST_F(ItemActionTest, ClickingALinkBoxSelectsItsWholeText) {
  ShowCatalogue({"ed2k://|file|a|1|A|/"});
  auto* link = qobject_cast<QLineEdit*>(Control(Panel(0), "ItemED2KShowEdit0"));
  Click(link);
  EXPECT_EQ(link->selectedText(), link->text());
}

TEST_F(ItemActionTest, DownloadHandsExactlyTheLinkToTheHandler) {
  // Blanks, quotes and shell syntax must reach the handler untouched.
  const QString link = QStringLiteral("ed2k://|file|电影 a'b\"c;$(touch x)`id`.mkv|1|ABC|/");
  ShowCatalogue({"ed2k://|file|other|1|A|/", link});
  Click(Control(Panel(1), "ItemThunderButton1"));
  ASSERT_TRUE(WaitForHandler());
  EXPECT_EQ(HandlerArguments(), QStringList{link});
  WaitForWorkers();
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ItemActionTest, TheHandlerIsACommandLineWithTheLinkPutIn) {
  const QString link = QStringLiteral("ed2k://|file|a b\"%u.mkv|1|A|/");
  ShowCatalogue({link});
  const QString script = QString::fromUtf8(KELVANE_RECORD_ARGS_SCRIPT);
  struct Case {
    QString handler;
    QStringList arguments;
  } cases[] = {
      {script, {link}},                                    // a program: the link last
      {script + " --add", {"--add", link}},                // no %u: the link last
      {script + " -c \"add %u\"", {"-c", "add " + link}},  // %u inside a quoted argument
      {script + " %u --now", {link, "--now"}},
      {script + " 100%% %U", {"100%", link}},
      {"\"" + script + "\" \"a \\\"q\\\" \\$HOME\" %u", {"a \"q\" $HOME", link}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler.toStdString());
    QFile::remove(argsFile_);
    setenv("KELVANE_ED2K_HANDLER", c.handler.toUtf8().constData(), 1);
    Click(Control(Panel(0), "ItemThunderButton0"));
    ASSERT_TRUE(WaitForHandler());
    EXPECT_EQ(HandlerArguments(), c.arguments);
  }
  // A command line that cannot be read starts nothing and says why.
  QFile::remove(argsFile_);
  setenv("KELVANE_ED2K_HANDLER", (script + " \"unclosed %u").toUtf8().constData(), 1);
  Click(Control(Panel(0), "ItemThunderButton0"));
  WaitForWorkers();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("unclosed"))) << errors[0].toStdString();
  EXPECT_FALSE(QFile::exists(argsFile_));
}

TEST_F(ItemActionTest, TheWindowNeverWaitsForTheHandler) {
  // A handler that goes on for five seconds: the window's loop runs on
  // meanwhile, and a handler still running after the watch has taken the link.
  const QString mark = dir_.filePath(QStringLiteral("mark"));
  setenv("KELVANE_TEST_MARK", mark.toLocal8Bit().constData(), 1);
  setenv("KELVANE_ED2K_HANDLER", KELVANE_SLOW_HANDLER_SCRIPT, 1);
  ShowCatalogue({"ed2k://|file|a|1|A|/"});
  int ticksWhileRunning = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (QFile::exists(mark + ".started") && !QFile::exists(mark + ".ended")) {
      ++ticksWhileRunning;
    }
  });
  timer.start(20);
  Click(Control(Panel(0), "ItemThunderButton0"));
  EXPECT_TRUE(WaitUntil([&] { return ticksWhileRunning >= 3; }, 4s));
  EXPECT_FALSE(QFile::exists(mark + ".ended"));
  WaitForWorkers();
  unsetenv("KELVANE_TEST_MARK");
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();

  // A handler that fails only once the window's loop has run on (a timer
  // opens its gate) still reaches the error report.
  const QString gate = dir_.filePath(QStringLiteral("gate"));
  setenv("KELVANE_TEST_GATE", gate.toLocal8Bit().constData(), 1);
  setenv("KELVANE_ED2K_HANDLER", KELVANE_GATED_HANDLER_SCRIPT, 1);
  QTimer::singleShot(0, [&] { QFile(gate).open(QIODevice::WriteOnly); });
  Click(Control(Panel(0), "ItemThunderButton0"));
  EXPECT_TRUE(WaitUntil([&] { return !errors.isEmpty(); }, 10s));
  unsetenv("KELVANE_TEST_GATE");
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("退出码 1"))) << errors[0].toStdString();
}

TEST_F(ItemActionTest, ALinkThatIsNotEd2kReachesTheErrorReportAndStartsNothing) {
  const QStringList links = {"", "http://example.invalid/x.exe", "/bin/sh", "file:///etc/passwd",
                             " ed2k://|file|a|1|A|/"};
  ShowCatalogue(links);
  for (int i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i].toStdString());
    errors.clear();
    Click(Control(Panel(i), "ItemThunderButton" + QString::number(i)));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("ed2k://"))) << errors[0].toStdString();
  }
  EXPECT_FALSE(QFile::exists(argsFile_));
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ItemActionTest, AHandlerThatCannotTakeTheLinkReachesTheErrorReport) {
  ShowCatalogue({"ed2k://|file|a|1|A|/"});
  for (const char* handler : {"false", "/nonexistent/ed2k-handler"}) {
    SCOPED_TRACE(handler);
    setenv("KELVANE_ED2K_HANDLER", handler, 1);
    errors.clear();
    Click(Control(Panel(0), "ItemThunderButton0"));
    WaitForWorkers();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(handler))) << errors[0].toStdString();
  }
}

TEST_F(ItemActionTest, TheWindowCallsAddTaskWithTheEightArgumentsThenCommitTasks) {
  RecordAutomationCalls();
  ShowCatalogue({""});  // an empty link still goes to the object
  Click(Control(Panel(0), "ItemThunderButton0"));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].method, u"AddTask");
  const std::vector<kit::OleVariant> expected{std::u16string(u"&"),
                                              std::u16string(),
                                              std::u16string(),
                                              std::u16string(),
                                              std::u16string(),
                                              static_cast<std::int8_t>(-1),
                                              static_cast<std::int32_t>(0),
                                              static_cast<std::int8_t>(-1)};
  EXPECT_EQ(calls_[0].args, expected);
  EXPECT_EQ(calls_[1].method, u"CommitTasks");
  EXPECT_TRUE(calls_[1].args.empty());
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ItemActionTest, PowerPanelsRefuseToDownloadBeforeTheLinkIsFetched) {
  RecordAutomationCalls();
  // Built while the result area is shown, the panel shows its controls all
  // the same.
  SendPage({Record(u"资源", u"文件大小：1 MB")});
  QWidget* panel = form->Main_ScrollBox->Panels().value(0);
  ASSERT_NE(panel, nullptr);
  for (QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_TRUE(control->isVisibleTo(form)) << control->objectName().toStdString();
  }

  Click(Control(panel, "ItemThunderButton0"));
  EXPECT_EQ(notices, QStringList{QStringLiteral("请先获取下载地址！")});
  EXPECT_TRUE(calls_.empty());

  // Copy works before the fetch and copies the empty text.
  notices.clear();
  QGuiApplication::clipboard()->setText(QStringLiteral("old"));
  Click(Control(panel, "ItemCopyButton0"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
  EXPECT_EQ(notices, QStringList{QStringLiteral("复制成功！")});

  // Once a link is there, it goes to the download manager.
  auto* link = qobject_cast<kit::TSkinEdit*>(Control(panel, "ItemED2KShowEdit0"));
  SendDetail("", link->Handle(), u"ed2k://|file|x|1|A|/");
  Click(link);
  EXPECT_EQ(link->selectedText(), link->text());
  Click(Control(panel, "ItemThunderButton0"));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].args[0], kit::OleVariant(std::u16string(u"&ed2k://|file|x|1|A|/")));
}

}  // namespace
}  // namespace kelvane::testing
