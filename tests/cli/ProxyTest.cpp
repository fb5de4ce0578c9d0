// kelvane-cli behind a proxy: the one named by the environment as curl reads
// it, or by the settings file, carries the searches; no_proxy bypasses it.
// The proxy is a fixture on 127.0.0.1 that forwards to the fixture servers.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CatalogueService.h"
#include "ChildProcess.h"
#include "IndexSite.h"
#include "SocketServers.h"

namespace kelvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::string kCli = KELVANE_CLI_PATH;

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name holds the process id and the test name, so parallel runs and separate
    // tests never share a settings file. XDG_CONFIG_HOME points the program at it.
    config_ = std::filesystem::temp_directory_path() /
              ("kelvane-proxy-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(config_ / "kelvane");
    // Every search in these tests answers one item of 1536 bytes, which the program prints as 1536
    // / 1024 = 1.50 KB.
    service.SetSearchAnswer(
        {200, R"([{"DIT_NAME":"名字","DIT_ED2K":"ed2k://|file|a|1536|A|/","DIT_SIZE":"1536"}])",
         "application/json"});
  }
  void TearDown() override { std::filesystem::remove_all(config_); }

  // The fixtures' addresses, a settings file holding `settings`, and every
  // proxy variable removed unless `env` sets it.
  ChildOptions Options(const std::string& settings,
                       const std::map<std::string, std::string>& env) const {
    // The file is rewritten on each call, and the temporary stream closes at the end of this
    // statement, before the child starts. Each loop case therefore sees only its own settings.
    std::ofstream(config_ / "kelvane" / "kelvane.conf") << settings;
    ChildOptions options;
    options.Env["KELVANE_SERVICE_URL"] = service.BaseUrl();
    options.Env["KELVANE_SITE_URL"] = site.Root();
    options.Env["XDG_CONFIG_HOME"] = config_.string();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      // ChildEnvironment treats an empty value as removal, so any proxy settings of the test
      // runner's own environment cannot reach the child.
      options.Env[name] = "";  // removed
    }
    // This runs after the removals, so a variable named in `env` overrides its removal.
    for (const auto& [name, value] : env) {
      options.Env[name] = value;
    }
    return options;
  }

  fixtures::CatalogueService service;
  fixtures::IndexSite site;
  fixtures::ForwardingProxy proxy;
  std::filesystem::path config_;
};

TEST_F(ProxyTest, TheEnvironmentOrTheSettingsFileNamesTheProxyAndNoProxyBypassesIt) {
  // A request sent through a proxy names the absolute URL in its request line, so the proxy's log
  // holds the service's full search URL.
  const std::string searchLine = "POST " + service.SearchUrl() + " HTTP/1.1";
  // Each case names its reason, the settings text, the environment and whether the search must
  // pass through the proxy.
  const struct {
    const char* why;
    std::string settings;
    std::map<std::string, std::string> env;
    bool proxied;
  } cases[] = {
      {"http_proxy", "", {{"http_proxy", proxy.Url()}}, true},
      {"settings file", "proxy = " + proxy.Url() + "\n", {}, true},
      {"the environment before the file",
       "proxy = http://127.0.0.1:1\n",
       {{"http_proxy", proxy.Url()}},
       true},
      {"no_proxy before the environment",
       "",
       {{"http_proxy", proxy.Url()}, {"no_proxy", "127.0.0.1"}},
       false},
      {"no_proxy before the file",
       "proxy = " + proxy.Url() + "\n",
       {{"NO_PROXY", "127.0.0.1"}},
       false},
  };
  for (const auto& c : cases) {
    // One proxy serves every case and its log grows across the loop, so each case compares against
    // the count taken before it.
    const size_t before = proxy.Requests().size();
    const auto result = RunChild(kCli, {"search", "电驴"}, Options(c.settings, c.env));
    EXPECT_EQ(result.Status, 0) << c.why << ": " << result.Err;
    EXPECT_THAT(Lines(result.Out), ElementsAre("名字\t1.50 KB \ted2k://|file|a|1536|A|/")) << c.why;
    const auto lines = proxy.Requests();
    if (c.proxied) {
      ASSERT_THAT(lines, SizeIs(before + 1)) << c.why;
      EXPECT_EQ(lines.back(), searchLine) << c.why;
    } else {
      EXPECT_THAT(lines, SizeIs(before)) << c.why;
    }
  }
  // Proxied or not, every case reaches the service once: five cases, five searches.
  EXPECT_THAT(service.SearchRequests(), SizeIs(5));
}

TEST_F(ProxyTest, APowerSearchGoesThroughTheProxy) {
  // The site offers two pages of results. The program sends a usage report and a count request,
  // then reads both pages, and all four go through the proxy.
  site.SetResults(fixtures::MakePages(2, 1));
  const auto result =
      RunChild(kCli, {"search", "--power", "x"}, Options("proxy = " + proxy.Url() + "\n", {}));
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_THAT(Lines(result.Out), SizeIs(2));
  // Empty standard error shows that the proxied run printed no warning.
  EXPECT_THAT(result.Err, IsEmpty());
  // The usage report, the count request and two pages.
  const auto lines = proxy.Requests();
  ASSERT_THAT(lines, SizeIs(4));
  EXPECT_EQ(lines[0], "POST " + service.UsageUrl() + " HTTP/1.1");
  EXPECT_THAT(lines[3], HasSubstr("GET " + site.Root() + "s.php?w=x&order=0&page=2 "));
  // The site sees three searches: the count request and the two pages.
  EXPECT_THAT(site.SearchRequests(), SizeIs(3));
}

}  // namespace
}  // namespace kelvane::testing
