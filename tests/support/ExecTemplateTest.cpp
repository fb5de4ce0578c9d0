// Download handler command lines in the form of a desktop file's Exec key.
#include "support/ExecTemplate.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

using Args = std::vector<std::string>;
constexpr const char* kLink = "ed2k://|file|a b.mkv|1|0123456789ABCDEF0123456789ABCDEF|/";

TEST(ExecTemplate, ExpandsTheLinkIntoTheArguments) {
  const std::string link = kLink;
  const struct {
    const char* line;
    Args expected;
  } cases[] = {
      {"ed2k", {"ed2k", link}},  // no %u: the link goes last
      {"amule %u", {"amule", link}},
      {R"(amulecmd -c "add %u")", {"amulecmd", "-c", "add " + link}},
      {"  handler\t--to=%u  --now ", {"handler", "--to=" + link, "--now"}},
      {"echo 100%% %U", {"echo", "100%", link}},
      {"echo 100%%", {"echo", "100%", link}},  // %% is no %u
      {R"("/opt/My Client/bin/client" %u)", {"/opt/My Client/bin/client", link}},
      {R"(sh -c "echo \"\$1\" \\ \`" x)", {"sh", "-c", R"(echo "$1" \ `)", "x", link}},
      {R"(tool "" %u)", {"tool", "", link}},
      {"client %i %c %u --icon=%k", {"client", link, "--icon="}},
      {"client %f", {"client", link}},
      {"a;b|c %u", {"a;b|c", link}},  // no shell: reserved characters stay plain text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandExecTemplate(c.line, link), c.expected) << c.line;
  }
}

TEST(ExecTemplate, RefusesWhatCannotBeRead) {
  for (const char* line : {"", "   ", R"("unclosed %u)", R"(add"x" %u)", R"("a"b %u)", "client %q",
                           "client 100%", R"("" %u)", "%i %u"}) {
    EXPECT_THROW(ExpandExecTemplate(line, kLink), ExecTemplateError) << line;
  }
}

}  // namespace
}  // namespace kelvane
