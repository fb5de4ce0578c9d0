// What the subcommands of kelvane-server share: their exit statuses, the
// two-language line that tells the operator what went wrong, opening the
// catalogue, and the progress shown on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "server/Catalogue.h"

namespace kelvane::server::program {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kSomeRejected = 1;
inline constexpr int kUsageError = 2;
inline constexpr int kCannotRead = 3;    // a file or the catalogue; an import stopped
inline constexpr int kCannotListen = 4;  // serve: the address is taken or not this machine's

// "kelvane-server: CHINESE (ENGLISH)" on standard error.
void Say(const std::string& chinese, const std::string& english);

// The catalogue named by `where`, or null after saying why it cannot be used.
std::unique_ptr<Catalogue> Open(const std::string& where);

// import and remove change the catalogue: true, after saying so, when it is
// read-only.
bool RefusedAsReadOnly(const Catalogue& catalogue, const std::string& db);

// A bar on standard error while a large file is read, when it is a terminal.
class Progress {
 public:
  Progress(const std::string& label, std::uint64_t size);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool On() const { return on_; }
  void operator()(std::uint64_t done);

 private:
  std::string label_;
  std::uint64_t size_;
  bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

// A line on standard error while something runs, wiped when it ends.
class Notice {
 public:
  Notice(bool on, const char* text);
  ~Notice();
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

 private:
  bool on_;
};

}  // namespace kelvane::server::program
