// What the window and kelvane-cli decide alike about a power search.
#include "sitesearch/PowerSearchRules.h"

#include <gtest/gtest.h>

#include "support/CodePage.h"

namespace kelvane {
namespace {

using enum DetailOutcome;

TEST(PowerSearchRules, DetailAnswers) {
  const struct {
    std::string status;
    std::u16string link;
    DetailOutcome outcome;
  } cases[] = {
      {"", u"ed2k://|file|a|1|A|/", kFound},
      {"", u"ED2K://|file|a|1|A|/", kFound},
      {"", u"eD2k://x", kFound},
      {"", u"ed2k://|", kNoLink},  // a detail page without the link gives this
      {"", u"ed2k://", kNoLink},   // names no file: nothing to hand over
      {"", u"", kNoLink},
      {"", u"ed2k:/", kNoLink},
      {"", u" ed2k://x", kNoLink},
      {"", u"http://x", kNoLink},
      {"", u"magnet:?xt=urn:ed2k:x", kNoLink},
      {"E", u"ed2k://|file|a|1|A|/", kFailed},
      {"e", u"", kFailed},
      {"L", u"", kOverloaded},
      {"l", u"ed2k://|file|a|1|A|/", kOverloaded},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetailAnswerOutcome(c.status, c.link), c.outcome)
        << '"' << c.status << "\" " << ToUtf8(c.link);
  }
}

TEST(PowerSearchRules, ShownSizeLeavesOffTheLabel) {
  const struct {
    std::u16string size;
    std::u16string shown;
  } cases[] = {
      {u"文件大小：700.5 MB", u"700.5 MB"},
      {u"文件大小：", u""},
      {u"12345", u""},
      {u"123456", u"6"},  // five characters go, whatever they are
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownSizeText(c.size), c.shown) << ToUtf8(c.size);
  }
}

TEST(PowerSearchRules, PowerKeywordsAreTrimmedCodePage936) {
  EXPECT_EQ(PowerKeywords(u" \t电驴 a  b\r\n"), "\xB5\xE7\xC2\xBF a  b");
  EXPECT_EQ(PowerKeywords(u"\u3000x\u00A0"), ToAnsi(u"\u3000x\u00A0"));  // only up to U+0020
  EXPECT_EQ(PowerKeywords(u"😀"), "?");
}

}  // namespace
}  // namespace kelvane
