#include "app/kit/ThunderAgent.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/CodePage.h"
#include "support/Config.h"

extern char** environ;

namespace kelvane::kit {
namespace {

using namespace std::chrono_literals;

// How long a hand-over may take before the handler counts as having taken
// the link; handlers normally pass it on and end at once.
constexpr auto kHandlerBound = 3000ms;

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return false;
  }
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) {
      dir = ".";
    }
    if (IsExecutableFile(dir + "/" + name)) {
      return true;
    }
    if (colon == std::string_view::npos) {
      return false;
    }
    rest.remove_prefix(colon + 1);
  }
}

// A handler that outlives the wait keeps running on its own; its exit status
// is collected so that it does not linger as a zombie.
void ReapLater(pid_t child) {
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

bool TThunderAgent::IsEd2kLink(std::u16string_view link) {
  return link.size() >= 7 && SameName(link.substr(0, 7), u"ed2k://");
}

OleVariant TThunderAgent::Invoke(std::u16string_view name, std::vector<OleVariant>& args) {
  if (SameName(name, u"AddTask")) {
    AddTask(args);
  } else if (SameName(name, u"CommitTasks")) {
    CommitTasks();
  } else {
    throw EOleError("下载程序的自动化对象不支持方法“" + ToUtf8(name) + "”。");
  }
  return {};
}

void TThunderAgent::AddTask(std::vector<OleVariant>& args) {
  if (args.size() != 8) {
    throw EOleError("调用下载程序的 AddTask 时参数个数不对。");
  }
  const std::u16string* link = OleString(args[0]);
  if (link == nullptr) {
    throw EOleError("调用下载程序的 AddTask 时下载地址不是文本。");
  }
  if (!IsEd2kLink(*link)) {
    throw EOleError("下载地址无效：只能把以 ed2k:// 开头的电驴链接交给下载程序。");
  }
  tasks_.push_back(*link);
}

void TThunderAgent::CommitTasks() {
  std::vector<std::u16string> tasks;
  tasks.swap(tasks_);
  if (tasks.empty()) {
    return;
  }
  const std::string program = FindEd2kHandler();
  if (program.empty()) {
    throw EOleError(
        "找不到电驴下载程序：请安装 aMule（ed2k 命令）或 xdg-open，"
        "或用环境变量 KELVANE_ED2K_HANDLER 指定下载程序。");
  }
  for (const std::u16string& link : tasks) {
    RunEd2kHandler(program, ToUtf8(link), kHandlerBound);
  }
}

std::string FindEd2kHandler() {
  const std::string chosen = config::Env("KELVANE_ED2K_HANDLER", "");
  if (!chosen.empty()) {
    return chosen;
  }
  for (const char* candidate : {"ed2k", "xdg-open"}) {
    if (OnPath(candidate)) {
      return candidate;
    }
  }
  return {};
}

void RunEd2kHandler(const std::string& program, const std::string& link,
                    std::chrono::milliseconds bound) {
  // An argument vector, not a command line: the link reaches the program
  // byte for byte, whatever blanks, quotes or semicolons it holds.
  std::string arg0 = program;
  std::string arg1 = link;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t child = 0;
  const int failed = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (failed != 0) {
    throw EOleError("无法启动电驴下载程序“" + program + "”：" + std::strerror(failed) + "。");
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      return;  // not ours to wait for any more; it was started
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ReapLater(child);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return;
  }
  if (WIFEXITED(status)) {
    throw EOleError("电驴下载程序“" + program + "”没能接收下载地址（退出码 " +
                    std::to_string(WEXITSTATUS(status)) + "）。");
  }
  throw EOleError("电驴下载程序“" + program + "”意外终止（信号 " +
                  std::to_string(WTERMSIG(status)) + "）。");
}

}  // namespace kelvane::kit
