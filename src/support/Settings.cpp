#include "Settings.h"

#include <ini.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvane::config {
namespace {

constexpr const char* kSection = "kelvane";
// Long enough for any address or command line; a longer line is reported
// and skipped whole.
constexpr std::size_t kMaxLine = 64 * 1024;

bool IsKnownKey(const std::string& key) {
  for (const char* known : {kServiceKey, kSiteKey, kForumKey, kHandlerKey, kProxyKey}) {
    if (key == known) {
      return true;
    }
  }
  return false;
}

struct Reading {
  SettingsFile* file;
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* file = static_cast<Reading*>(user)->file;
  const std::string key = name;
  if (*section != '\0' && std::strcmp(section, kSection) != 0) {
    file->Problems.push_back("设置文件中的小节 [" + std::string(section) +
                             "] 不认识，已忽略 (unknown section [" + section + "] ignored)");
    return 1;  // one report per section is enough; not a malformed line
  }
  if (!IsKnownKey(key)) {
    file->Problems.push_back("设置文件中的 “" + key + "” 不认识，已忽略 (unknown setting '" + key +
                             "' ignored)");
    return 1;
  }
  file->Values[key] = value;
  return 1;
}

void ConfigureReader() {
  // The reader keeps its line buffer on the heap and lets it grow to the
  // longest line LineSource hands on, so that a line is read whole.
  static std::once_flag once;
  std::call_once(once, [] {
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_max_line = static_cast<int>(kMaxLine) + 3;  // a line break and the end of the text
  });
}

// The file one line at a time, for the reader. The reader asks for a line
// in pieces as its buffer grows; a line that it split itself would be read
// on as a second line. So a line is read here first: one over kMaxLine is
// read to its end and handed on empty, and its number is kept for the report.
class LineSource {
 public:
  explicit LineSource(FILE* file) : file_(file) {}

  static char* Next(char* buffer, int size, void* user) {
    return static_cast<LineSource*>(user)->Piece(buffer, static_cast<std::size_t>(size));
  }

  const std::vector<int>& TooLong() const { return tooLong_; }

 private:
  // A piece that fills the buffer makes the reader grow it and ask for more.
  char* Piece(char* buffer, std::size_t size) {
    if (served_ == line_.size() && !ReadLine())
      return nullptr;
    const std::size_t length = std::min(size - 1, line_.size() - served_);
    std::memcpy(buffer, line_.data() + served_, length);
    buffer[length] = '\0';
    served_ += length;
    return buffer;
  }

  bool ReadLine() {
    line_.clear();
    served_ = 0;
    bool any = false;
    bool dropped = false;
    for (int c = std::getc(file_); c != EOF; c = std::getc(file_)) {
      any = true;
      if (c == '\n')
        break;
      if (line_.size() <= kMaxLine)
        line_.push_back(static_cast<char>(c));
      else
        dropped = true;
    }
    if (!any)
      return false;
    ++number_;
    // The reader sees a piece up to its first NUL and would take the rest
    // of the piece for the next line.
    line_.resize(std::min(line_.size(), line_.find('\0')));
    if (!line_.empty() && line_.back() == '\r')
      line_.pop_back();
    if (dropped || line_.size() > kMaxLine) {
      tooLong_.push_back(number_);
      line_.clear();
    }
    line_ += '\n';
    return true;
  }

  FILE* file_;
  std::string line_;
  std::size_t served_ = 0;
  int number_ = 0;
  std::vector<int> tooLong_;
};

void DropRepeatedProblems(std::vector<std::string>& problems) {
  std::vector<std::string> kept;
  for (auto& problem : problems) {
    bool seen = false;
    for (const auto& k : kept) {
      seen = seen || k == problem;
    }
    if (!seen) {
      kept.push_back(std::move(problem));
    }
  }
  problems = std::move(kept);
}

}  // namespace

std::string SettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative value is invalid by the base directory rules and is ignored.
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/kelvane/kelvane.conf";
}

SettingsFile ReadSettingsFile(const std::string& path) {
  SettingsFile file;
  file.Path = path;
  ConfigureReader();
  std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!stream) {
    if (errno != ENOENT && errno != ENOTDIR) {
      file.Problems.push_back("无法读取设置文件 " + path +
                              " (cannot read the settings file: " + std::strerror(errno) + ")");
    }
    return file;
  }
  struct stat info {};
  if (fstat(fileno(stream.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
    file.Problems.push_back("无法读取设置文件 " + path +
                            " (cannot read the settings file: " + std::strerror(EISDIR) + ")");
    return file;
  }
  Reading reading{&file};
  LineSource lines(stream.get());
  const int result = ini_parse_stream(&LineSource::Next, &lines, &OnValue, &reading);
  for (const int line : lines.TooLong()) {
    file.Problems.push_back("设置文件 " + path + " 第 " + std::to_string(line) +
                            " 行超过 64 KiB，已忽略 (line " + std::to_string(line) +
                            " of the settings file is longer than 64 KiB and was ignored)");
  }
  if (result > 0) {
    file.Problems.push_back("设置文件 " + path + " 第 " + std::to_string(result) +
                            " 行有误，已忽略 (line " + std::to_string(result) +
                            " of the settings file cannot be read and was ignored)");
  } else if (result < 0) {
    file.Problems.push_back("无法读取设置文件 " + path + " (cannot read the settings file)");
  }
  DropRepeatedProblems(file.Problems);
  return file;
}

const SettingsFile& Settings() {
  static const SettingsFile settings = ReadSettingsFile(SettingsPath());
  return settings;
}

std::optional<std::string> Setting(const char* envName, const char* key) {
  return Setting(Settings(), envName, key);
}

std::optional<std::string> Setting(const SettingsFile& file, const char* envName, const char* key) {
  if (envName != nullptr) {
    const char* value = std::getenv(envName);
    if (value != nullptr && *value != '\0') {
      return std::string(value);
    }
  }
  const auto& values = file.Values;
  if (const auto it = values.find(key); it != values.end() && !it->second.empty()) {
    return it->second;
  }
  return std::nullopt;
}

std::string TakeSettingsReport() {
  static std::atomic<bool> taken{false};
  const SettingsFile& settings = Settings();
  if (settings.Problems.empty() || taken.exchange(true)) {
    return {};
  }
  std::string report;
  for (const auto& problem : settings.Problems) {
    if (!report.empty()) {
      report += "\n";
    }
    report += problem;
  }
  return report;
}

}  // namespace kelvane::config
