// The exit statuses of kelvane-cli, which scripts rely on.
#pragma once

namespace kelvane::cli {

enum ExitStatus : int {
  kFound = 0,             // something was found and printed
  kNothingFound = 1,      // the search ran and found nothing
  kUsageError = 2,        // the command line was wrong; nothing was searched
  kSearchFailed = 3,      // the service or the site could not be used
  kInterruptedBase = 128  // plus the signal: 130 for Ctrl+C, 143 for SIGTERM
};

}  // namespace kelvane::cli
