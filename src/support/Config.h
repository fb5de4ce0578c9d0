// Built-in addresses and settings, gathered in one place. Each address can be
// overridden by the user's settings file (Settings.h) and, above it, by an
// environment variable, so that tests and users can point the program
// elsewhere.
#pragma once

#include <optional>
#include <string>

namespace kelvane::config {

struct SettingsFile;

// Base address (scheme and host, no final "/") of our own search service.
// KELVANE_SERVICE_URL overrides it.
inline constexpr const char* kServiceBaseUrl = "http://search.kelvane.com";
// Root address (scheme and host, ending in "/") of the ed2k index site.
// KELVANE_SITE_URL overrides it.
inline constexpr const char* kSiteRootUrl = "http://www.ed2kbar.com/";
// Forum behind the link label of the window. KELVANE_FORUM_URL overrides it.
inline constexpr const char* kForumUrl = "http://bbs.kelvane.com/";
// Contact address named in the disclaimer.
inline constexpr const char* kContactEmail = "kelvane@kelvane.com";
// Number of the community group named in the window caption.
inline constexpr const char* kCommunityGroup = "112233445";
// The program's name, also sent as the application name of the usage report.
inline constexpr const char* kAppName = "Kelvane";

// The service base address, without a final "/".
std::string ServiceBaseUrl();
// The index site's root address, always ending in "/".
std::string SiteRootUrl();
std::string ForumUrl();
// The download handler chosen by the user: KELVANE_ED2K_HANDLER, else the
// settings file's "handler"; nothing when neither names one.
std::optional<std::string> Ed2kHandler();
// The proxy of the settings file, when the environment names none (curl
// reads http_proxy, https_proxy, all_proxy and no_proxy itself, and no_proxy
// applies to the file's proxy too).
std::optional<std::string> SettingsProxy();
// The same with the settings file given.
std::optional<std::string> SettingsProxy(const SettingsFile& file);

// The value of an environment variable, or `fallback` when it is unset or empty.
std::string Env(const char* name, const std::string& fallback);

}  // namespace kelvane::config
