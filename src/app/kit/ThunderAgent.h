// The download manager's automation object on Linux. Links added with
// AddTask are handed, at CommitTasks, to the system's ed2k handler: the
// command line named by KELVANE_ED2K_HANDLER, else the settings file's
// handler, else aMule's `ed2k` command when it is on the PATH, else
// `xdg-open`. The command line is written like a desktop file's Exec key
// ("amulecmd -c \"add %u\""); the program runs from its argument vector,
// never through a shell, so the link reaches it byte for byte.
//
// The window's thread never waits for a handler: it is started, and its end
// is watched on a worker thread. A handler that fails within the watch (exit
// status other than 0) is reported through the general error report.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/Automation.h"

namespace kelvane::kit {

class TThunderAgent : public TAutomationObject {
 public:
  static constexpr std::u16string_view kProgId = u"ThunderAgent.Agent.1";

  // AddTask(link by reference, four strings, int8, int32, int8) and
  // CommitTasks(). AddTask takes ed2k links only (wire::IsEd2kLink).
  OleVariant Invoke(std::u16string_view name, std::vector<OleVariant>& args) override;

 private:
  void AddTask(std::vector<OleVariant>& args);
  void CommitTasks();

  std::vector<std::u16string> tasks_;
};

// The handler's command line on this system; empty when there is none.
std::string FindEd2kHandler();

// The argument vector (program first) that hands `link` to `handler`, a
// command line in the form of a desktop file's Exec key. EOleError when the
// command line cannot be read.
std::vector<std::string> HandlerArguments(const std::string& handler, const std::string& link);

// How long a started handler is watched for a failure; one still running
// after that has taken the link.
inline constexpr std::chrono::milliseconds kHandlerWatch{3000};

// Starts the program of `argv` and returns at once; EOleError when it cannot
// be started. A worker thread then watches it for `watch`: an exit status
// other than 0 (or a signal) within that time goes to the general error
// report, by message to the GUI thread.
void StartEd2kHandler(const std::vector<std::string>& argv,
                      std::chrono::milliseconds watch = kHandlerWatch);

}  // namespace kelvane::kit
