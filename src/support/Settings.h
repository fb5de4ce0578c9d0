// The user's settings file, $XDG_CONFIG_HOME/kelvane/kelvane.conf (by
// default ~/.config/kelvane/kelvane.conf), shared by the window and the
// command line. An INI file:
//
//   [kelvane]                       ; the section may also be left out
//   service = http://192.168.1.20:8080
//   site    = http://192.168.1.20:8080/
//   forum   = http://bbs.example/
//   handler = amulecmd -c "add %u"
//   proxy   = http://proxy.example:3128
//
// A missing file is no error. A line that cannot be read, or a setting that
// is not known, is reported once; the rest of the file still counts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::config {

// The settings a file may hold.
inline constexpr const char* kServiceKey = "service";
inline constexpr const char* kSiteKey = "site";
inline constexpr const char* kForumKey = "forum";
inline constexpr const char* kHandlerKey = "handler";
inline constexpr const char* kProxyKey = "proxy";

struct SettingsFile {
  std::string Path;
  // The known settings found, by key; the last one of a key wins.
  std::map<std::string, std::string> Values;
  // What was wrong with the file, one text a problem, Chinese and English.
  std::vector<std::string> Problems;
};

// Where the settings file is looked for.
std::string SettingsPath();

// Reads a settings file. A file that does not exist gives no value and no
// problem.
SettingsFile ReadSettingsFile(const std::string& path);

// The settings of this process: the file at SettingsPath(), read once.
const SettingsFile& Settings();

// A setting's value: the environment variable `envName` when it is set and
// not empty, else the file's `key` when it is not empty, else nothing.
std::optional<std::string> Setting(const SettingsFile& file, const char* envName, const char* key);
// The same with this process's settings file.
std::optional<std::string> Setting(const char* envName, const char* key);

// The problems of this process's settings file as one report (lines joined
// with "\n"), the first time it is asked for; empty afterwards, and when the
// file has no problem. The front ends show it once at start.
std::string TakeSettingsReport();

}  // namespace kelvane::config
