/*
 * Turns automation-style calls into started download handlers for ed2k links. Invoke dispatches
 * AddTask, which checks and queues a link, and CommitTasks, which takes the whole queue, picks a
 * handler command, expands it for each link and spawns one process per link. Each spawned process
 * gets a watch thread that polls it for a limited time and reports a non-zero exit or a killing
 * signal through TApplication::ReportLater. A process still running when the watch ends is reaped
 * by a detached thread.
 */
#include "app/kit/ThunderAgent.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/kit/Application.h"
#include "support/CodePage.h"
#include "support/Config.h"
#include "support/ExecTemplate.h"
#include "support/Messaging.h"
#include "support/Threads.h"
#include "wire/Ed2kLink.h"

extern char** environ;

namespace kelvane::kit {
namespace {

using namespace std::chrono_literals;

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
    // An empty PATH entry stands for the current directory, as in the shell: "/usr/bin::/bin" is
    // searched as /usr/bin, then ., then /bin.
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

// A handler that outlives the watch keeps running on its own; its exit
// status is collected so that it does not linger as a zombie.
void ReapLater(pid_t child) {
  std::thread([child] {
    int status = 0;
    // Retried only on EINTR; any other failure ends the thread.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Watches one started handler for a failure.
class THandlerWatch : public TThread {
 public:
  THandlerWatch(pid_t child, std::string program, std::chrono::milliseconds watch)
      : TThread(false), child_(child), program_(std::move(program)), watch_(watch) {
    FreeOnTerminate = true;
  }

 protected:
  void Execute() override {
    const auto deadline = std::chrono::steady_clock::now() + watch_;
    int status = 0;
    while (true) {
      const pid_t done = waitpid(child_, &status, WNOHANG);
      if (done == child_) {
        break;
      }
      // Any other error, such as the child having been waited for elsewhere, ends the watch
      // without a report.
      if (done < 0 && errno != EINTR) {
        return;  // not ours to wait for any more
      }
      // At the program's end, or once the watch is over, the handler is
      // left to itself.
      if (std::chrono::steady_clock::now() >= deadline || MessagingShutDown()) {
        ReapLater(child_);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      return;
    }
    if (WIFEXITED(status)) {
      TApplication::ReportLater("电驴下载程序“" + program_ + "”没能接收下载地址（退出码 " +
                                std::to_string(WEXITSTATUS(status)) + "）。");
    } else {
      TApplication::ReportLater("电驴下载程序“" + program_ + "”意外终止（信号 " +
                                std::to_string(WTERMSIG(status)) + "）。");
    }
  }

 private:
  pid_t child_;
  std::string program_;
  std::chrono::milliseconds watch_;
};

}  // namespace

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
  // Exactly eight arguments are required; only the first, the link, is read.
  if (args.size() != 8) {
    throw EOleError("调用下载程序的 AddTask 时参数个数不对。");
  }
  const std::u16string* link = OleString(args[0]);
  if (link == nullptr) {
    throw EOleError("调用下载程序的 AddTask 时下载地址不是文本。");
  }
  if (!wire::IsEd2kLink(*link)) {
    throw EOleError("下载地址无效：只能把以 ed2k:// 开头的电驴链接交给下载程序。");
  }
  tasks_.push_back(*link);
}

void TThunderAgent::CommitTasks() {
  std::vector<std::u16string> tasks;
  // The queue is emptied before anything can throw, so the links of a failed commit are dropped,
  // not kept for a retry.
  tasks.swap(tasks_);
  if (tasks.empty()) {
    return;
  }
  const std::string handler = FindEd2kHandler();
  if (handler.empty()) {
    throw EOleError(
        "找不到电驴下载程序：请安装 aMule（ed2k 命令）或 xdg-open，"
        "或用环境变量 KELVANE_ED2K_HANDLER 或设置文件的 handler 指定下载程序。");
  }
  // Links start in queue order; if one fails to start, the exception leaves the rest of this batch
  // unstarted.
  for (const std::u16string& link : tasks) {
    StartEd2kHandler(HandlerArguments(handler, ToUtf8(link)));
  }
}

std::string FindEd2kHandler() {
  // A configured handler is used as given, without checking that it exists.
  if (const std::optional<std::string> chosen = config::Ed2kHandler()) {
    return *chosen;
  }
  // Without a configured handler, the first of these names found as an executable on PATH wins.
  for (const char* candidate : {"ed2k", "xdg-open"}) {
    if (OnPath(candidate)) {
      return candidate;
    }
  }
  return {};
}

std::vector<std::string> HandlerArguments(const std::string& handler, const std::string& link) {
  try {
    return ExpandExecTemplate(handler, link);
  } catch (const ExecTemplateError& error) {
    throw EOleError("电驴下载程序的命令行“" + handler + "”无法使用：" + error.what());
  }
}

void StartEd2kHandler(const std::vector<std::string>& argv, std::chrono::milliseconds watch) {
  if (argv.empty()) {
    throw EOleError("电驴下载程序的命令行是空的。");
  }
  // A copy, because the argument array needs writable char pointers; the copy outlives the spawn
  // call.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  pid_t child = 0;
  // posix_spawnp reports a program that cannot be run at once, without
  // waiting for anything the program does.
  const int failed =
      posix_spawnp(&child, args[0].c_str(), nullptr, nullptr, pointers.data(), environ);
  // posix_spawnp returns an error number rather than setting errno, hence strerror(failed).
  if (failed != 0) {
    throw EOleError("无法启动电驴下载程序“" + args[0] + "”：" + std::strerror(failed) + "。");
  }
  TThread::Create<THandlerWatch>(child, args[0], watch);
}

}  // namespace kelvane::kit
