#include "support/CodePage.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>

#include "support/Utf8.h"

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
      {u"\u20AC", "\x80"},       // the euro sign of code page 936
      {u"a\U0001F600b", "a?b"},  // not in the code page
      {u"\u0E01", "?"},          // Thai: not in the code page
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

// ICU's own conversion, for comparison with the decoder of FromUtf8.
std::u16string IcuFromUtf8(const std::string& bytes) {
  std::u16string out(bytes.size() + 1, u'\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &n,
                       bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The decoder's bounds (overlong forms, surrogates, beyond U+10FFFF, sequences
// cut short at every point, ASCII runs crossing a block, long texts) against
// ICU, on texts built from the bytes where those cases meet.
TEST(CodePage, Utf8DecodingMatchesIcuOnEveryKindOfBadInput) {
  const unsigned char pieces[] = {0x00, 'a',  '<',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                  0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                  0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::mt19937 random(20261213);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    // Now and then a text long enough to be decoded in several slices.
    const int length = static_cast<int>(round % 100 == 0 ? 3000 : random() % 40);
    for (int k = 0; k < length; ++k) {
      const unsigned kind = random() % 4;
      if (kind == 0) {
        bytes.append(random() % 20, 'x');  // ASCII runs of any length
      } else if (kind == 1) {
        const char* whole[] = {"\xC3\xA9", "\xE7\x94\xB5", "\xF0\x9F\x98\x80"};
        bytes += whole[random() % std::size(whole)];  // sequences across a slice's end
      } else {
        bytes += static_cast<char>(pieces[random() % std::size(pieces)]);
      }
    }
    ASSERT_EQ(FromUtf8(bytes), IcuFromUtf8(bytes)) << "round " << round;
    ASSERT_EQ(Utf16Length(bytes), FromUtf8(bytes).size()) << "round " << round;
  }
  const std::string text =
      std::string(37, 'a') + "\xE6\x96\x87\xF0\x9F\x98\x80" + std::string(20, 'b');
  EXPECT_EQ(FromUtf8(text), IcuFromUtf8(text));
  EXPECT_EQ(FromUtf8(text).capacity(), FromUtf8(text).size()) << "sized exactly";
}

TEST(CodePage, Utf8ConversionReplacesBadInput) {
  EXPECT_EQ(FromUtf8("\xE7\x94\xB5\xE9\xA9\xB4"), u"电驴");
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            u"a\uFFFDb");
  EXPECT_EQ(FromUtf8("a\xE7\x94"), u"a\uFFFD");  // cut short
  EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(FromUtf8(""), u"");

  EXPECT_EQ(ToUtf8(u"电驴"), "\xE7\x94\xB5\xE9\xA9\xB4");
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(CodePage, Utf8ConstantIsMadeByTheCompiler) {
  static constexpr std::u16string_view kText = u"a电\U0001F600";
  static constexpr Utf8Constant<kText.size()> kUtf8{kText};
  static_assert(kUtf8.View() == "a\xE7\x94\xB5\xF0\x9F\x98\x80");
  EXPECT_EQ(std::string(kUtf8), ToUtf8(kText));
}

}  // namespace
}  // namespace kelvane
