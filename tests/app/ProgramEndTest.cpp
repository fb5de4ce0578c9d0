// The end of the program: closing the window ends the process within two
// seconds, whatever the workers are doing. Each case runs a whole program
// life in a child process of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "WindowFixture.h"
#include "app/kit/SkinMessage.h"
#include "support/Messaging.h"
#include "support/Threads.h"

namespace kelvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndedInTime = 0;
constexpr int kEndedLate = 3;
constexpr int kHalted = 7;
constexpr int kSetupFailed = 9;

// A worker that, once told, sends a message to the window and waits for it.
class SendingWorker : public TThread {
 public:
  SendingWorker(HWND window, std::atomic<bool>* go) : TThread(false), window_(window), go_(go) {
    FreeOnTerminate = true;
  }

 protected:
  void Execute() override {
    while (!go_->load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SendMessage(window_, UM_THREADOVER, ThreadOverError, 0);
  }

 private:
  HWND window_;
  std::atomic<bool>* go_;
};

// A worker busy with something that pays no heed to the program's end.
class StubbornWorker : public TThread {
 public:
  StubbornWorker() : TThread(false) { FreeOnTerminate = true; }

 protected:
  void Execute() override { std::this_thread::sleep_for(std::chrono::seconds(30)); }
};

// Shows the window, runs `duringLife` once the loop runs, closes the window
// with Ctrl+Q after `closeAfter`, then ends the program the way the program
// does. The exit code tells whether the end came within two seconds.
[[noreturn]] void LiveAndClose(const std::function<void(TMainForm&)>& duringLife,
                               const std::function<void()>& afterLoop,
                               std::chrono::milliseconds closeAfter, int haltCode) {
  kit::TSkinMessage::SetNoticeSink([](const QString&, const QString&) {});
  auto* form = new TMainForm();
  form->show();
  QTimer::singleShot(0, form, [&, form] {
    duringLife(*form);
    QTimer::singleShot(closeAfter, form, [form] {
      QTest::keyClick(form->Search_Edit, Qt::Key_Q, Qt::ControlModifier);
    });
  });
  const int code = QApplication::exec();
  const Clock::time_point closed = Clock::now();
  afterLoop();
  EndMainProject(code == 0 ? haltCode : code);
  delete form;
  std::exit(Clock::now() - closed < std::chrono::milliseconds(2000) ? kEndedInTime : kEndedLate);
}

class ProgramEndTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The loop ends while a worker's message waits in its queue.
[[noreturn]] void CloseWithAWorkerBlockedInASend() {
  std::atomic<bool> go{false};
  LiveAndClose([&](TMainForm& form) { TThread::Create<SendingWorker>(form.Handle(), &go); },
               [&] {
                 go = true;  // the send is queued now and nobody runs it
                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
               },
               std::chrono::milliseconds(50), kHalted);
}

// A service on 127.0.0.1 that takes every connection and never answers.
class SilentService {
 public:
  SilentService() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::exit(kSetupFailed);
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentService() { close(fd_); }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// The loop ends while a catalogue search waits for a service that does not
// answer.
[[noreturn]] void CloseWhileASearchWaitsForItsService() {
  SilentService service;
  PointServicesAt(service.BaseUrl());
  LiveAndClose(
      [](TMainForm& form) {
        form.Search_Edit->SetText(QStringLiteral("abc"));
        form.Search_Button->click();
      },
      [] {}, std::chrono::milliseconds(300), kHalted);
}

TEST_F(ProgramEndTest, EndsPromptlyWithAWorkerBlockedInASend) {
  EXPECT_EXIT(CloseWithAWorkerBlockedInASend(), ::testing::ExitedWithCode(kEndedInTime), "");
}

TEST_F(ProgramEndTest, EndsPromptlyWithASearchWaitingForItsService) {
  EXPECT_EXIT(CloseWhileASearchWaitsForItsService(), ::testing::ExitedWithCode(kEndedInTime), "");
}

TEST_F(ProgramEndTest, HaltsAtOnceWhenAWorkerDoesNotEndInTime) {
  const Clock::time_point start = Clock::now();
  EXPECT_EXIT(LiveAndClose([](TMainForm&) { TThread::Create<StubbornWorker>(); }, [] {},
                           std::chrono::milliseconds(50), kHalted),
              ::testing::ExitedWithCode(kHalted), "");
  // Two seconds of grace, plus the child's start.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
}

}  // namespace
}  // namespace kelvane::testing
