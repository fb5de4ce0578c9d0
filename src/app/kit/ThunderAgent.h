// The download manager's automation object on Linux. Links added with
// AddTask are handed, at CommitTasks, to the system's ed2k handler: the
// program named by KELVANE_ED2K_HANDLER, else aMule's `ed2k` command when it
// is on the PATH, else `xdg-open`. Each link travels as one argument of the
// program; no shell ever sees it.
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
  // CommitTasks().
  OleVariant Invoke(std::u16string_view name, std::vector<OleVariant>& args) override;

  // Only ed2k links go to the handler: a text from a server must not choose
  // which program or file the desktop opens.
  static bool IsEd2kLink(std::u16string_view link);

 private:
  void AddTask(std::vector<OleVariant>& args);
  void CommitTasks();

  std::vector<std::u16string> tasks_;
};

// The program that takes ed2k links on this system; empty when there is none.
std::string FindEd2kHandler();

// Starts `program` with `link` as its only argument and waits up to `bound`
// for it to end. An error (EOleError) when it cannot be started or ends with
// a failure; a program still running after `bound` has taken the link.
void RunEd2kHandler(const std::string& program, const std::string& link,
                    std::chrono::milliseconds bound);

}  // namespace kelvane::kit
