#include "Config.h"

#include <cstdlib>

namespace kelvane::config {

std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return fallback;
  }
  return value;
}

std::string ServiceBaseUrl() {
  std::string base = Env("KELVANE_SERVICE_URL", kServiceBaseUrl);
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  return base;
}

std::string SiteRootUrl() {
  std::string root = Env("KELVANE_SITE_URL", kSiteRootUrl);
  if (root.empty() || root.back() != '/') {
    root.push_back('/');
  }
  return root;
}

std::string ForumUrl() {
  return Env("KELVANE_FORUM_URL", kForumUrl);
}

}  // namespace kelvane::config
