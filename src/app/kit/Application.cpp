/*
 * Starts the Qt application and routes every error report to one place, ReportText. Texts from
 * other threads travel by message to a handle registered with the Qt message loop, and errors
 * thrown by handlers are caught in RunGuarded. ReportText then shows a modal box, or hands the
 * text to the test sink when one is set.
 */
#include "app/kit/Application.h"

#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/kit/QtMessageLoop.h"
#include "support/Config.h"
#include "support/Messaging.h"
#include "support/Version.h"

namespace kelvane::kit {
namespace {

// Where texts for the error report are sent from other threads.
std::atomic<HWND> reportHandle{0};

TApplication::ErrorSink& Sink() {
  static TApplication::ErrorSink sink;
  return sink;
}

void ReportText(const QString& text) {
  if (Sink()) {
    Sink()(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, TApplication::Title(), text, QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.exec();
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) {
  app_ = std::make_unique<QApplication>(argc, argv);
  // Qt takes the user's locale from the environment on Unix already; the
  // size formatter depends on it through printf, so it is stated here.
  std::setlocale(LC_ALL, "");
  QApplication::setApplicationName(QString::fromUtf8(config::kAppName));
  QApplication::setApplicationVersion(QString::fromUtf8(config::kVersion));
  reportHandle_ = NewHandle();
  // The receiver is registered before the handle is published in reportHandle, so a sender sees
  // either 0 or a handle that already has its receiver.
  RegisterReceiver(reportHandle_, TQtMessageLoop::Instance(), [](TMessage& message) {
    // A message whose payload holds no string shows nothing.
    if (std::unique_ptr<std::string> text = message.Payload.Take<std::string>()) {
      ReportText(QString::fromUtf8(*text));
    }
  });
  reportHandle.store(reportHandle_);
}

TApplication::~TApplication() {
  // Clearing the published handle before unregistering makes later ReportLater calls go to 0
  // rather than to a receiver about to be removed.
  reportHandle.store(0);
  UnregisterReceiver(reportHandle_);
}

int TApplication::Run() {
  return QApplication::exec();
}

QString TApplication::Title() {
  return QString::fromUtf8(config::kAppName);
}

void TApplication::ShowException(const std::exception& error) {
  ReportText(QString::fromUtf8(error.what()));
}

void TApplication::ShowUnknownException() {
  ReportText(QStringLiteral("程序发生未知错误。"));
}

void TApplication::ReportLater(std::string text) {
  SendMessage(reportHandle.load(), 0, 0, 0,
              MessagePayload(std::make_unique<std::string>(std::move(text))));
}

void TApplication::ReportIfAny(const std::string& text) {
  if (!text.empty()) {
    ReportText(QString::fromUtf8(text));
  }
}

void TApplication::SetErrorSink(ErrorSink sink) {
  Sink() = std::move(sink);
}

void RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    TApplication::ShowException(error);
  } catch (...) {
    TApplication::ShowUnknownException();
  }
}

void HaltProcess(int exitCode) {
  // Flushes C stdio buffers, because _Exit skips the flushing that exit would do.
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace kelvane::kit
