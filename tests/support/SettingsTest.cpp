// The settings file: what it may hold, how it is read, and its place below
// the environment and above the built-in values.
#include "support/Settings.h"

#include "support/Config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace kelvane::config {
namespace {

// Each test gets its own directory, named with the process id and test name, so concurrent runs do
// not share a file; TearDown deletes it.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kelvane-settings-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode writes "\r\n" and NUL bytes exactly as given; every call overwrites the same
  // kelvane.conf.
  std::string Write(const std::string& text) {
    const auto path = (dir_ / "kelvane.conf").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir_;
};

// A key before any section counts as if under [kelvane]; a line starting with ';' is a comment;
// blanks around '=' are dropped; quotes inside a value are kept; a 500-byte value is kept whole;
// of two "forum" lines the later wins.
TEST_F(SettingsFileTest, ReadsTheKnownSettingsWithOrWithoutTheSection) {
  const std::string longProxy = "http://proxy.example:3128/" + std::string(500, 'p');
  const auto file =
      ReadSettingsFile(Write("; a comment\n"
                             "service = http://192.168.1.20:8080\n"
                             "[kelvane]\n"
                             "site=http://192.168.1.20:8080/\n"
                             "handler = amulecmd -c \"add %u\"\n"
                             "proxy = " +
                             longProxy +
                             "\n"
                             "forum = http://one.example/\n"
                             "forum = http://two.example/\n"));
  // front() is streamed only when the check fails, that is when Problems is not empty.
  EXPECT_TRUE(file.Problems.empty()) << file.Problems.front();
  EXPECT_EQ(file.Values.at("service"), "http://192.168.1.20:8080");
  EXPECT_EQ(file.Values.at("site"), "http://192.168.1.20:8080/");
  EXPECT_EQ(file.Values.at("handler"), "amulecmd -c \"add %u\"");
  EXPECT_EQ(file.Values.at("proxy"), longProxy);
  EXPECT_EQ(file.Values.at("forum"), "http://two.example/");
}

// As the README says: a ";" after a blank starts a comment, in a value too.
TEST_F(SettingsFileTest, ASemicolonAfterABlankStartsAComment) {
  // "/;x" keeps its ';' because no blank precedes it; a tab before ';' counts as a blank.
  const auto file =
      ReadSettingsFile(Write("handler = amule %u ; the window\n"
                             "proxy = http://p.example:3128/;x\n"
                             "site = http://s.example/\t;tab\n"));
  EXPECT_EQ(file.Values.at("handler"), "amule %u");
  EXPECT_EQ(file.Values.at("proxy"), "http://p.example:3128/;x");
  EXPECT_EQ(file.Values.at("site"), "http://s.example/");
}

TEST_F(SettingsFileTest, AMalformedLineIsReportedAndTheRestStillCounts) {
  const auto file =
      ReadSettingsFile(Write("service = http://a.example\n"
                             "this line has no equals sign\n"
                             "colour = red\n"
                             "[other]\n"
                             "x = 1\n"
                             "[kelvane]\n"
                             "site = http://b.example/\n"));
  EXPECT_EQ(file.Values.at("service"), "http://a.example");
  EXPECT_EQ(file.Values.at("site"), "http://b.example/");
  EXPECT_EQ(file.Values.count("colour"), 0u);
  ASSERT_EQ(file.Problems.size(), 3u);
  EXPECT_NE(file.Problems[0].find("colour"), std::string::npos);
  EXPECT_NE(file.Problems[1].find("[other]"), std::string::npos);
  EXPECT_NE(file.Problems[2].find("line 2 "), std::string::npos);
}

// A line over the reader's limit is one error; its end is not read as a
// line of its own (which could set another setting), and the lines after it
// still count.
TEST_F(SettingsFileTest, ALineOverTheLimitIsReportedWholeAndSkipped) {
  constexpr size_t kLimit = 64 * 1024;
  const std::string atLimit = "handler = " + std::string(kLimit - 10, 'h');
  for (const std::string end : {"\n", "\r\n"}) {
    const auto file = ReadSettingsFile(
        Write("service = http://a.example\n" + atLimit + end +
              "proxy = " + std::string(kLimit, 'p') + "forum = http://injected.example/" + end +
              "site = http://b.example/" + end + "proxy = " + std::string(kLimit, 'q')));
    EXPECT_EQ(file.Values.at("service"), "http://a.example");
    EXPECT_EQ(file.Values.at("handler").size(), kLimit - 10);
    EXPECT_EQ(file.Values.at("site"), "http://b.example/");
    EXPECT_EQ(file.Values.count("forum"), 0u);
    EXPECT_EQ(file.Values.count("proxy"), 0u);
    ASSERT_EQ(file.Problems.size(), 2u) << file.Problems.front();
    EXPECT_NE(file.Problems[0].find("line 3 of the settings file is longer than 64 KiB"),
              std::string::npos);
    EXPECT_NE(file.Problems[1].find("line 5 "), std::string::npos);  // the last, without a break
  }
  // Nor does a NUL byte end a line early.
  const auto withNul =
      ReadSettingsFile(Write("site = http://b.example/" + std::string(1, '\0') +
                             std::string(300, 'x') + "forum = http://injected.example/\n"));
  EXPECT_EQ(withNul.Values.at("site"), "http://b.example/");
  EXPECT_EQ(withNul.Values.count("forum"), 0u);
}

// A file missing together with its folder gives no values and no problems; a path that is a folder
// gives exactly one problem.
TEST_F(SettingsFileTest, AMissingFileIsNoErrorButAnUnreadableOneIs) {
  const auto missing = ReadSettingsFile((dir_ / "none" / "kelvane.conf").string());
  EXPECT_TRUE(missing.Values.empty());
  EXPECT_TRUE(missing.Problems.empty());

  const auto directory = ReadSettingsFile(dir_.string());  // a folder is no file
  EXPECT_EQ(directory.Problems.size(), 1u);
}

// Setting looks at the variable first, then the file; an empty result at both ends is nullopt,
// left for the built-in value.
TEST_F(SettingsFileTest, TheEnvironmentComesBeforeTheFileAndTheFileBeforeTheBuiltIn) {
  const auto file = ReadSettingsFile(Write("service = http://file.example\nsite =\n"));
  const char* env = "KELVANE_SETTINGS_TEST_URL";
  const struct {
    const char* envValue;  // nullptr: unset
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"http://env.example", "service", "http://env.example"},
      {nullptr, "service", "http://file.example"},
      {"", "service", "http://file.example"},  // an empty variable counts as unset
      {nullptr, "site", std::nullopt},         // so does an empty setting
      {nullptr, "forum", std::nullopt},        // and a missing one: the built-in value
  };
  for (const auto& c : cases) {
    if (c.envValue == nullptr) {
      unsetenv(env);
    } else {
      setenv(env, c.envValue, 1);
    }
    EXPECT_EQ(Setting(file, env, c.key), c.expected)
        << c.key << " with " << (c.envValue ? c.envValue : "(unset)");
  }
  // The variable is unset after the loop so it does not reach later tests.
  unsetenv(env);
}

// The file's proxy counts only while the environment names none of the
// proxies that curl reads.
TEST_F(SettingsFileTest, TheFilesProxyStandsBehindTheEnvironmentsProxies) {
  // Each proxy variable is saved and cleared first, then put back after the cases.
  const auto file = ReadSettingsFile(Write("proxy = http://file-proxy.example:3128\n"));
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                         "all_proxy",  "ALL_PROXY",  "no_proxy"};
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : names) {
    saved[name] = getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt;
    unsetenv(name);
  }
  const std::optional<std::string> fromFile = "http://file-proxy.example:3128";
  const struct {
    const char* name;  // nullptr: no variable set
    const char* value;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, nullptr, fromFile},
      {"http_proxy", "http://env:1", std::nullopt},
      {"https_proxy", "http://env:1", std::nullopt},
      {"HTTPS_PROXY", "http://env:1", std::nullopt},
      {"all_proxy", "socks5://env:1", std::nullopt},
      {"ALL_PROXY", "socks5://env:1", std::nullopt},
      {"http_proxy", "", fromFile},              // empty counts as unset
      {"HTTP_PROXY", "http://env:1", fromFile},  // curl ignores it
      {"no_proxy", "example.org", fromFile},     // names no proxy
  };
  for (const auto& c : cases) {
    if (c.name != nullptr) {
      setenv(c.name, c.value, 1);
    }
    EXPECT_EQ(SettingsProxy(file), c.expected) << (c.name ? c.name : "(none)");
    if (c.name != nullptr) {
      unsetenv(c.name);
    }
  }
  // An empty proxy setting yields nullopt, as no setting would.
  EXPECT_EQ(SettingsProxy(ReadSettingsFile(Write("proxy =\n"))), std::nullopt);
  for (const auto& [name, value] : saved) {
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
}

// An absolute XDG_CONFIG_HOME is used as the base; a relative one or none falls back to
// $HOME/.config.
TEST(SettingsPath, FollowsTheBaseDirectoryRules) {
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  const char* saved = getenv("XDG_CONFIG_HOME");
  const std::string keep = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(SettingsPath(), "/cfg/kelvane/kelvane.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(SettingsPath(), home + "/.config/kelvane/kelvane.conf");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsPath(), home + "/.config/kelvane/kelvane.conf");
  if (saved)
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace kelvane::config
