// Runs a program of the build as a child process, as a user's shell would,
// and collects what it writes and how it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::testing {

struct ChildResult {
  int Status = -1;  // the exit status, or 128 + the signal that ended it
  std::string Out;
  std::string Err;
};

struct ChildOptions {
  // Set in the child's environment on top of the test's own; an empty value
  // removes the variable.
  std::map<std::string, std::string> Env;
  // Standard error on a pseudo terminal instead of a pipe.
  bool ErrOnTerminal = false;
  // Standard output is a pipe that nobody reads until the child has ended:
  // once it is full, the child's writes block.
  bool OutNotRead = false;
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const ChildOptions& options = {});
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal);
  pid_t Pid() const { return pid_; }

  // Bytes the child has written to standard output that are not read yet.
  int UnreadOut() const;

  // Waits until standard output holds `count` whole lines and returns them;
  // nullopt when the child ends first or `bound` passes.
  std::optional<std::vector<std::string>> WaitForLines(size_t count,
                                                       std::chrono::milliseconds bound);

  // Waits for the end of the child; after `bound` it is killed, so that a
  // hanging child fails its test instead of hanging the run.
  ChildResult Wait(std::chrono::milliseconds bound = std::chrono::seconds(60));

 private:
  struct Streams;
  pid_t pid_ = -1;
  std::unique_ptr<Streams> streams_;
};

// Runs `program` to its end.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

// The lines of a text, each without its line feed; a last line without a
// line feed counts as a line too.
std::vector<std::string> Lines(const std::string& text);

}  // namespace kelvane::testing
