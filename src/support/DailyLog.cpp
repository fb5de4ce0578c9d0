#include "DailyLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "CodePage.h"

namespace kelvane {
namespace {

std::string FormatLocal(std::time_t when, const char* format) {
  std::tm parts{};
  if (localtime_r(&when, &parts) == nullptr) {
    throw std::runtime_error("no local time");
  }
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Appends under an exclusive lock on the file, so that writers at the same
// moment keep their lines whole and apart. The lock is waited for a bounded
// time only: a writer stopped while holding it (a suspended command-line
// search) must not hold up every other. After that the entry is appended
// anyway, in one write in append mode, which keeps it whole in practice.
void AppendLocked(const std::filesystem::path& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + detail::kLogLockWait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EINTR || errno == EWOULDBLOCK) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  WriteAll(fd, bytes);
  ::close(fd);  // also releases the lock, if it was taken
}

// The first kMaxLogLineBytes bytes of a code page 936 line at most, never
// ending between the two bytes of a character.
std::string_view CutLine(std::string_view line) {
  if (line.size() <= detail::kMaxLogLineBytes) {
    return line;
  }
  size_t end = 0;
  while (end < line.size()) {
    const auto lead = static_cast<unsigned char>(line[end]);
    const size_t length = lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    if (end + length > detail::kMaxLogLineBytes) {
      break;
    }
    end += length;
  }
  return line.substr(0, end);
}

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::system_error(error);
  }
  return exe.parent_path();
}

}  // namespace

namespace detail {

std::filesystem::path LogBaseFolder(const std::filesystem::path& programFolder) {
  // An installed program's folder (/usr/bin) is not the user's to write.
  if (::access(programFolder.c_str(), W_OK) == 0 ||
      ::access((programFolder / "Log").c_str(), W_OK) == 0) {
    return programFolder;
  }
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {  // a relative value does not count
    return std::filesystem::path(state) / "kelvane";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".local" / "state" / "kelvane";
}

void WriteDailyLogIn(const std::filesystem::path& base, const std::u16string& Name,
                     const std::string& Line, const LogClock& clock) {
  try {
    const std::string day = FormatLocal(clock(), "%Y-%m-%d");
    const std::string minute = FormatLocal(clock(), "%Y-%m-%d %H-%M");
    const auto folder = base / "Log" / day;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return;
    }
    std::string entry(CutLine(Line));
    entry += "\r\n";
    AppendLocked(folder / (ToUtf8(Name) + "_" + minute + ".log"), entry);
  } catch (...) {
    // A log line is never worth a failure of its writer.
  }
}

}  // namespace detail

void WriteDailyLog(const std::u16string& Name, const std::string& Line) {
  try {
    detail::WriteDailyLogIn(detail::LogBaseFolder(ExecutableFolder()), Name, Line,
                            [] { return std::time(nullptr); });
  } catch (...) {
  }
}

}  // namespace kelvane
