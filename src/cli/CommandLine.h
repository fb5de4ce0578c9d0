// The command line of kelvane-cli: its commands, options and help.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Console.h"

namespace kelvane::cli {

struct SearchRequest {
  std::vector<std::string> Words;  // UTF-8, as given
  bool Power = false;
  bool Lucky = false;
  bool Json = false;
  bool Links = false;
};

struct LinkRequest {
  std::string DetailUrl;  // UTF-8, as given
};

struct CommandLine {
  std::optional<SearchRequest> Search;
  std::optional<LinkRequest> Link;
  // --max-time: the whole run ends after this many seconds (status 3).
  std::optional<double> MaxTime;
  // Set when the program is to end at once with this status: after the help
  // was printed, or after a usage error was reported.
  std::optional<int> ExitNow;
};

// Parses the arguments; prints the help, or reports a usage error as one
// line on `console`.
CommandLine ParseCommandLine(int argc, char** argv, Console& console);

}  // namespace kelvane::cli
