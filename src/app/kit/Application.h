// The application object: start-up of the GUI, the run of the main loop, and
// the general error report for errors that no handler caught.
#pragma once

#include <QApplication>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace kelvane::kit {

class TApplication {
 public:
  // Makes the Qt application. Number formatting follows the user's locale
  // from here on (sizes are shown with the locale's decimal separator).
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Runs the main loop until the last window closes; returns its exit code.
  int Run();

  // The title of error reports.
  static QString Title();

  // The general error report: a modal error box with the error's text. It
  // is where every error that escapes a click or message handler ends up.
  static void ShowException(const std::exception& error);
  static void ShowUnknownException();
  // The general error report for a text (UTF-8) that any thread may send:
  // it travels by message to the GUI thread, where the report is shown; the
  // sender waits until then. Dropped once the program is ending.
  static void ReportLater(std::string text);
  // Shows `text` (UTF-8) through the general error report unless it is empty;
  // for the settings file's problems at start.
  static void ReportIfAny(const std::string& text);

  // Tests see error reports through a sink instead of a box; an empty sink
  // brings the box back.
  using ErrorSink = std::function<void(const QString& text)>;
  static void SetErrorSink(ErrorSink sink);

 private:
  std::unique_ptr<QApplication> app_;
  std::uint64_t reportHandle_ = 0;
};

// Runs an event handler; an error that escapes it goes to the general error
// report instead of unwinding through Qt.
void RunGuarded(const std::function<void()>& handler);

// Ends the process at once with `exitCode`, running no destructors: used when
// worker threads are still alive and destroying what they use would be unsafe.
[[noreturn]] void HaltProcess(int exitCode);

}  // namespace kelvane::kit
