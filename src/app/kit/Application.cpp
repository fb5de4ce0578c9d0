#include "app/kit/Application.h"

#include <QMessageBox>
#include <QPushButton>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "support/Config.h"

namespace kelvane::kit {
namespace {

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
}

TApplication::~TApplication() = default;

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
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace kelvane::kit
