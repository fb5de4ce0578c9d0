// The server's log: one line per event on standard error, with the time
// (UTC) and the level, which a terminal shows and journald keeps when the
// server runs as a service. Safe to call from any thread; lines never mix.
#pragma once

#include <string_view>

namespace kelvane::server {

enum class LogLevel { Info, Warning, Error };

void Log(LogLevel level, std::string_view message);

}  // namespace kelvane::server
