/*
 * Writes one line per event to standard error: the UTC time in ISO 8601 form, the program name,
 * the level, and the message with its control characters escaped.
 */
#include "server/Log.h"

#include "server/Printable.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace kelvane::server {
namespace {

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "?";
}

}  // namespace

void Log(LogLevel level, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's own tm, so threads share no static result.
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  // One write per line, so that lines of several threads never interleave.
  std::string line = std::string(stamp) + " kelvane-server " + LevelName(level) + ": ";
  line += EscapeControls(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kelvane::server
