#include "Console.h"

#include <unistd.h>

#include <cstdio>

namespace kelvane::cli {

Console::Console() : progress_enabled_(isatty(STDERR_FILENO) == 1) {}

void Console::Line(std::string_view text) {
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
  EraseProgress();
  std::string line(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  progress_shown_ = true;
}

void Console::EndProgress() {
  EraseProgress();
}

void Console::Notice(std::string_view chinese, std::string_view english) {
  EndProgress();
  std::string line = "kelvane-cli: ";
  line.append(chinese).append(" (").append(english).append(")\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Console::EraseProgress() {
  if (!progress_shown_)
    return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress_shown_ = false;
}

}  // namespace kelvane::cli
