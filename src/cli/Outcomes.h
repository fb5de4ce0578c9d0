// The notices that end a command, each with its exit status.
#pragma once

#include <string_view>

#include "Console.h"
#include "ConsoleReceiver.h"

namespace kelvane::cli {

// "没有搜索到资源！", status 1.
int NothingFound(Console& console);
// A failed search with its reason, status 3.
int SearchFailed(Console& console, std::string_view chinese, std::string_view english);
// The end of a wait that brought no answer: Ctrl+C (130), SIGTERM (143),
// --max-time (3) or workers that ended without one (3).
int WaitFailed(WaitResult result, Console& console);

}  // namespace kelvane::cli
