// What kelvane-cli writes: whole result lines on standard output, a progress
// line and one-line notices on standard error.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kelvane::cli {

// Held while the program writes to standard output or standard error, so
// that an early end never cuts a line (Interrupts.h).
std::timed_mutex& OutputLock();

// "kelvane-cli: <chinese> (<english>)" and a line feed.
std::string NoticeLine(std::string_view chinese, std::string_view english);

class Console {
 public:
  // Shows progress only when standard error is a terminal: in a pipe or a
  // log file the redrawn line would only be noise.
  Console();

  // Writes one result line (UTF-8, without its line feed) in one piece and
  // flushes it, so that a reader in a pipe sees every line as soon as it is
  // known and never a part of one.
  void Line(std::string_view text);

  // Replaces the progress line; ignored when progress is not shown.
  void Progress(std::string_view text);
  void EndProgress();

  // One line on standard error, "kelvane-cli: <chinese> (<english>)".
  void Notice(std::string_view chinese, std::string_view english);
  // A report of several lines, each written as "kelvane-cli: <line>".
  void Report(std::string_view lines);

 private:
  void EraseProgress();

  bool progress_enabled_ = false;
  bool progress_shown_ = false;
};

}  // namespace kelvane::cli
