#include "support/CodePage.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(CodePage, ToAnsiUsesGbkWithQuestionMarkForMissingCharacters) {
  struct Case {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"电驴", "\xB5\xE7\xC2\xBF"},
      {u"文件大小：", "\xCE\xC4\xBC\xFE\xB4\xF3\xD0\xA1\xA3\xBA"},
      {u"\u20AC", "\x80"},          // the euro sign of code page 936
      {u"a\U0001F600b", "a?b"},    // not in the code page
      {u"\u0E01", "?"},             // Thai: not in the code page
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToAnsi(c.text), c.bytes);
  }
}

TEST(CodePage, FromAnsiRoundTripsGbk) {
  std::u16string text = u"强力搜索 Kelvane 电驴\u20AC";
  EXPECT_EQ(FromAnsi(ToAnsi(text)), text);
  EXPECT_EQ(FromAnsi(""), u"");
}

TEST(CodePage, Utf8ConversionReplacesBadInput) {
  EXPECT_EQ(FromUtf8("\xE7\x94\xB5\xE9\xA9\xB4"), u"电驴");
  EXPECT_EQ(FromUtf8("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(FromUtf8("a\xE7\x94"), u"a\uFFFD");  // cut short
  EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(FromUtf8(""), u"");

  EXPECT_EQ(ToUtf8(u"电驴"), "\xE7\x94\xB5\xE9\xA9\xB4");
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kelvane
