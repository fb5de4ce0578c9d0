/*
 * Tests three text helpers: TextBetween, which cuts a value out of page text between marks;
 * FormEncode, which escapes one value for a form body; and the Regex wrapper. The Regex tests pin
 * ASCII-only digits, UTF-8 patterns, the dropping of empty matches, errors on invalid UTF-8
 * anywhere in the subject and a search time linear in the subject's size.
 */
#include "support/TextHelpers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/Regex.h"

namespace kelvane {
namespace {

struct BetweenCase {
  const char* why;
  std::u16string source;
  std::u16string start;
  std::u16string end;
  std::u16string stop;
  std::u16string expected;
};

TEST(TextBetween, Cases) {
  const BetweenCase cases[] = {
      {"ed2k link", u"x<a href=\"ed2k://|file|a b|9|H|/\">y", u"<a href=\"ed2k://", u"|", u"\"",
       u"file|a b|9|H|/"},
      {"start mark missing", u"abc|def\"", u"<a", u"|", u"\"", u""},
      {"end mark only before start", u"|x<a y", u"<a", u"|", u"\"", u""},
      {"end mark only inside start", u"<a|b>rest", u"<a|b>", u"|", u"\"", u""},
      {"end mark ends source", u"<a x|", u"<a", u"|", u"\"", u""},
      {"stop right after end mark", u"<a|\"tail", u"<a", u"|", u"\"", u""},
      {"no stop: rest, trimmed", u"<a| rest \r\n", u"<a", u"|", u"\"", u"rest"},
      {"controls trimmed, inner kept", u"<a|\t a\tb \x01\"", u"<a", u"|", u"\"", u"a\tb"},
      {"single quote does not stop", u"<a|x'y\"z", u"<a", u"|", u"\"", u"x'y"},
      {"first start mark counts", u"<a|one\"<a|two\"", u"<a", u"|", u"\"", u"one"},
      {"stop letter ignores ASCII case", u"<a>abcXdef", u"<a", u">", u"x", u"abc"},
      {"full-width comma stop", u"<td s>找到1,234个资源，用时0秒", u"<td s", u">", u"，",
       u"找到1,234个资源"},
      {"empty stop copies to end", u"<a|x\"y", u"<a", u"|", u"", u"x\"y"},
      {"two-character stop copies to end", u"<a|x\"y", u"<a", u"|", u"\"y", u"x\"y"},
      {"empty start mark", u"<a|x", u"", u"|", u"\"", u""},
  };
  for (const BetweenCase& c : cases) {
    EXPECT_EQ(TextBetween(c.source, c.start, c.end, c.stop), c.expected) << c.why;
  }
}

// Space becomes '+', and "!$'()*-.@_" stay as they are, unlike in EncodeFormItems, which escapes
// '!'; '~' is escaped in both. Input ends at the first NUL: "ab\0cd" gives "ab".
TEST(FormEncode, Cases) {
  EXPECT_EQ(FormEncode("\xE7\x94\xB5\xE9\xA9\xB4"), "%E7%94%B5%E9%A9%B4");  // 电驴 in UTF-8
  EXPECT_EQ(FormEncode("a b+c"), "a+b%2Bc");
  EXPECT_EQ(FormEncode("!$'()*-.@_"), "!$'()*-.@_");
  EXPECT_EQ(FormEncode("~"), "%7E");
  EXPECT_EQ(FormEncode(""), "");
  EXPECT_EQ(FormEncode("AZaz09&=/?%#\r\n\x7F\xFF"), "AZaz09%26%3D%2F%3F%25%23%0D%0A%7F%FF");
  EXPECT_EQ(FormEncode(std::string("ab\0cd", 5)), "ab");
}

TEST(Regex, DigitsAreAsciiOnlyAndAllMatchesRunLeftToRight) {
  const Regex digit("\\d");
  // Full-width and Arabic-Indic digits are no digits here.
  const auto matches = digit.AllMatches(
      "找到1,2\xEF\xBC\x93\xD9\xA3"
      "4个");
  // Matches come in subject order, and an empty subject gives no match.
  EXPECT_EQ(matches, (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_TRUE(digit.AllMatches("").empty());
}

TEST(Regex, MatchesUtf8PatternsAndReportsNoEmptyMatch) {
  const Regex size("文件大小：(\\d+)\\s[a-z,A-Z]+");
  // FirstMatch returns the whole match, not the group; with no digits after the colon there is no
  // match at all.
  EXPECT_EQ(size.FirstMatch("<td>文件大小：700 MB,x</td>"), "文件大小：700 MB,x");
  EXPECT_FALSE(size.FirstMatch("文件大小：MB").has_value());
  const Regex maybeEmpty("a*");
  // "a*" also matches empty at every other position of "baab", but only "aa" is reported.
  EXPECT_EQ(maybeEmpty.AllMatches("baab"), (std::vector<std::string>{"aa"}));
  EXPECT_THROW(Regex("("), std::invalid_argument);
}

TEST(Regex, AnInvalidSubjectIsAnErrorWhereverTheBadByteLies) {
  const Regex digit("\\d");
  // Each call throws even where earlier matches were already found, or where the bad bytes are a
  // cut-off sequence at the end or a two-byte form that is not valid UTF-8.
  EXPECT_THROW(digit.AllMatches("1 2 \xFF 3"), std::runtime_error);
  EXPECT_THROW(digit.AllMatches("123\xE7\x94"), std::runtime_error);
  EXPECT_THROW(digit.FirstMatch("1\xC0\x80"), std::runtime_error);
}

// Every match must not check the rest of the subject again: 400 KB of digits
// took the better part of a minute that way. Linear, it takes milliseconds;
// the bound only catches a walk that is quadratic in the subject.
TEST(Regex, AllMatchesOverALargeSubjectIsLinear) {
  const std::string digits(400 * 1024, '7');
  const auto start = std::chrono::steady_clock::now();
  // 409600 digits plus one multibyte character: one span per digit, with offsets counted in bytes,
  // so the last span starts at 409599.
  const auto spans = Regex("\\d").AllSpans(digits + "电");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ASSERT_EQ(spans.size(), digits.size());
  EXPECT_EQ(spans.back().Offset, digits.size() - 1);
  EXPECT_EQ(spans.back().Length, 1u);
}

}  // namespace
}  // namespace kelvane
