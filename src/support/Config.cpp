#include "Config.h"

#include <cstdlib>

#include "Settings.h"

namespace kelvane::config {

std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return fallback;
  }
  return value;
}

std::string ServiceBaseUrl() {
  std::string base = Setting("KELVANE_SERVICE_URL", kServiceKey).value_or(kServiceBaseUrl);
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  return base;
}

std::string SiteRootUrl() {
  std::string root = Setting("KELVANE_SITE_URL", kSiteKey).value_or(kSiteRootUrl);
  if (root.empty() || root.back() != '/') {
    root.push_back('/');
  }
  return root;
}

std::string ForumUrl() {
  return Setting("KELVANE_FORUM_URL", kForumKey).value_or(kForumUrl);
}

std::optional<std::string> Ed2kHandler() {
  return Setting("KELVANE_ED2K_HANDLER", kHandlerKey);
}

std::optional<std::string> SettingsProxy(const SettingsFile& file) {
  // The variables curl reads. It ignores HTTP_PROXY in capitals (a CGI
  // program's environment holds the request's "Proxy:" header under that
  // name), so that one does not hide the file's proxy either.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return std::nullopt;  // the environment's proxy comes first
    }
  }
  return Setting(file, nullptr, kProxyKey);
}

std::optional<std::string> SettingsProxy() {
  return SettingsProxy(Settings());
}

}  // namespace kelvane::config
