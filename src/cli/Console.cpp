/*
 * Writes all of kelvane-cli's output under the single process-wide OutputLock, so result lines,
 * notices and the progress line never mix within a line. Each writer first erases any progress
 * line that is shown, then writes its text and flushes at once.
 */
#include "Console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kelvane::cli {

// A timed mutex, so that an end forced from another thread can stop waiting for an unfinished line
// after a bound.
std::timed_mutex& OutputLock() {
  // Never destroyed: a forced end may take it while exit handlers run.
  static auto* lock = new std::timed_mutex;
  return *lock;
}

std::string NoticeLine(std::string_view chinese, std::string_view english) {
  std::string line = "kelvane-cli: ";
  line.append(chinese).append(" (").append(english).append(")\n");
  return line;
}

Console::Console() : progress_enabled_(isatty(STDERR_FILENO) == 1) {}

void Console::Line(std::string_view text) {
  std::lock_guard<std::timed_mutex> guard(OutputLock());
  // The progress line comes back with the next progress report, which
  // follows every result line.
  EraseProgress();
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void Console::Progress(std::string_view text) {
  if (!progress_enabled_)
    return;
  std::lock_guard<std::timed_mutex> guard(OutputLock());
  EraseProgress();
  std::string line(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  progress_shown_ = true;
}

void Console::EndProgress() {
  std::lock_guard<std::timed_mutex> guard(OutputLock());
  EraseProgress();
}

void Console::Notice(std::string_view chinese, std::string_view english) {
  std::lock_guard<std::timed_mutex> guard(OutputLock());
  EraseProgress();
  const std::string line = NoticeLine(chinese, english);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Console::Report(std::string_view lines) {
  std::lock_guard<std::timed_mutex> guard(OutputLock());
  EraseProgress();
  std::string text;
  // For example, "a\n\nb" gives the lines "a", "" and "b", but a single trailing line feed adds no
  // empty line.
  while (!lines.empty()) {
    const size_t end = std::min(lines.find('\n'), lines.size());
    text.append("kelvane-cli: ").append(lines.substr(0, end)).push_back('\n');
    lines.remove_prefix(std::min(end + 1, lines.size()));
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The caller must hold OutputLock. "\r\033[K" moves to column 0 and clears the rest of the line.
void Console::EraseProgress() {
  if (!progress_shown_)
    return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress_shown_ = false;
}

}  // namespace kelvane::cli
