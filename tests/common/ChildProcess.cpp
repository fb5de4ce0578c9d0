/*
 * Spawns a program with posix_spawn, with standard input on /dev/null, standard output on a pipe,
 * and standard error on a pipe or a pseudo terminal. The environment is the test's own with the
 * requested changes. Two reader threads drain the streams into a shared Streams object under one
 * mutex, and a condition variable wakes WaitForLines as output arrives. Wait polls for the child's
 * end, kills it at the deadline, and joins the readers before copying the output, so the result
 * holds everything the child wrote. The destructor kills and reaps a child that still runs.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelvane::testing {
namespace {

// Copies environ into a map, sets LC_ALL=C, then applies the changes, so a change can still
// override LC_ALL or remove it with an empty value. The map also sorts the list by name.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    // Entries without '=' are dropped.
    if (equals != std::string::npos)
      env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // A fixed locale: sizes are written with the locale's decimal separator.
  env["LC_ALL"].assign(1, 'C');
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::vector<std::string> list;
  for (const auto& [name, value] : env)
    list.push_back(name + "=" + value);
  return list;
}

// The pointers point into the buffers of `texts`, so `texts` must outlive the spawn call and must
// not change in between. The trailing null ends the array, as posix_spawn requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn returns its error number rather than setting errno, hence strerror(result).
void Check(int result, const char* what) {
  if (result != 0)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(result));
}

}  // namespace

// Collects a child's output on reader threads, so that a child writing a lot
// never blocks on a full pipe.
struct ChildProcess::Streams {
  std::mutex mutex;
  std::condition_variable changed;
  std::string out;
  std::string err;
  // Each reader decrements this when its stream ends. WaitForLines reads any value below 2 as the
  // end of the child's output.
  int open = 2;          // readers still running
  bool outHeld = false;  // the reader of standard output waits for the child's end
  int outFd = -1;        // open while the child runs
  std::thread outReader;
  std::thread errReader;

  // The reader of standard output first waits while outHeld is set, leaving the pipe unread so
  // that the child's writes block once it fills. Both readers then loop until end of file,
  // retrying reads that a signal interrupts.
  void Read(int fd, std::string Streams::*target) {
    if (target == &Streams::out) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [this] { return !outHeld; });
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;  // end of file, or EIO once a terminal's child is gone
      std::lock_guard<std::mutex> guard(mutex);
      (this->*target).append(buffer, static_cast<size_t>(n));
      changed.notify_all();
    }
    // The reader owns its descriptor and closes it.
    close(fd);
    std::lock_guard<std::mutex> guard(mutex);
    --open;
    changed.notify_all();
  }

  void Release() {
    std::lock_guard<std::mutex> guard(mutex);
    outHeld = false;
    changed.notify_all();
  }

  // Release comes first: otherwise a held reader of standard output would wait forever and its
  // join would never return.
  void Join() {
    Release();
    if (outReader.joinable())
      outReader.join();
    if (errReader.joinable())
      errReader.join();
  }
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options)
    : streams_(std::make_unique<Streams>()) {
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the parent's ends out of other children. The dup2 onto descriptors 1 and 2 in
  // the child clears that flag on the copies, so the child keeps them.
  if (pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  int errRead = -1;
  int errWrite = -1;
  if (options.ErrOnTerminal) {
    // The child writes to the terminal's other side. Reading this side fails with EIO once that
    // side is closed, which Read treats as the end.
    errRead = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (errRead < 0 || grantpt(errRead) != 0 || unlockpt(errRead) != 0) {
      throw std::runtime_error("no pseudo terminal");
    }
    errWrite = open(ptsname(errRead), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    if (pipe2(errPipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    errRead = errPipe[0];
    errWrite = errPipe[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite, 2);
  // The child starts with no signal blocked and every signal at its default,
  // as from a shell, whatever the test runner set for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = ChildEnvironment(options.Env);
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(env);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes,
                                  argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copies of the write ends must close; otherwise the readers would never see end of
  // file after the child exits.
  close(outPipe[1]);
  close(errWrite);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errRead);
    Check(spawned, program.c_str());
  }
  // This is set before the threads start, so the reader of standard output sees it from its first
  // check.
  streams_->outHeld = options.OutNotRead;
  streams_->outFd = outPipe[0];
  // The threads capture `this`, which the deleted copy operations keep from being duplicated. Join
  // in Wait or the destructor ends them before streams_ goes away.
  streams_->outReader = std::thread([this, fd = outPipe[0]] { streams_->Read(fd, &Streams::out); });
  streams_->errReader = std::thread([this, fd = errRead] { streams_->Read(fd, &Streams::err); });
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  streams_->Join();
}

// FIONREAD reports the bytes waiting in the pipe, or -1 if the query fails. After Wait, pid_ is -1
// and the answer is 0.
int ChildProcess::UnreadOut() const {
  int unread = 0;
  if (pid_ > 0 && ioctl(streams_->outFd, FIONREAD, &unread) != 0)
    return -1;
  return unread;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0)
    kill(pid_, signal);
}

std::optional<std::vector<std::string>> ChildProcess::WaitForLines(
    size_t count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(streams_->mutex);
  // A partial last line is dropped, so "a\nb" yields only "a".
  auto whole = [&] {
    std::vector<std::string> lines = Lines(streams_->out);
    if (!streams_->out.empty() && streams_->out.back() != '\n')
      lines.pop_back();
    return lines;
  };
  // Waiting also stops once either reader has ended. A stream closed early then yields nullopt
  // unless enough lines have arrived.
  const bool got = streams_->changed.wait_for(
      lock, bound, [&] { return whole().size() >= count || streams_->open < 2; });
  auto lines = whole();
  if (!got || lines.size() < count)
    return std::nullopt;
  // Any lines beyond `count` are cut off.
  lines.resize(count);
  return lines;
}

ChildResult ChildProcess::Wait(std::chrono::milliseconds bound) {
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    // WNOHANG with a 10 ms sleep lets the loop check the deadline, where a blocking waitpid could
    // not.
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_)
      break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is reaped, so Signal and the destructor must not touch this process id again.
  pid_ = -1;
  streams_->Join();
  // For example, a normal exit 0 gives 0, and an end by SIGTERM (15) gives 128 + 15 = 143.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::lock_guard<std::mutex> guard(streams_->mutex);
  result.Out = streams_->out;
  result.Err = streams_->err;
  return result;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  // The temporary's destructor runs after Wait; pid_ is -1 by then, so it only joins the readers.
  return ChildProcess(program, args, options).Wait();
}

// For example, "a\n\nb\n" gives "a", "" and "b". A final line feed adds no empty line, and empty
// text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kelvane::testing
