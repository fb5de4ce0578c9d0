#include "Settings.h"

#include <ini.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace kelvane::config {
namespace {

constexpr const char* kSection = "kelvane";
// Long enough for any address or command line; longer lines are malformed.
constexpr int kMaxLine = 64 * 1024;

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
  // The reader keeps its line buffer on the heap and lets it grow, so that
  // a long command line or address is read whole.
  static std::once_flag once;
  std::call_once(once, [] {
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_max_line = kMaxLine;
  });
}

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
  const int result = ini_parse_file(stream.get(), &OnValue, &reading);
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
