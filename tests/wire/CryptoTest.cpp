#include "wire/Crypto.h"

#include <gtest/gtest.h>

#include <random>

#include "support/CodePage.h"

namespace kelvane {
namespace {

std::u16string Ascii(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

std::string Digits(size_t length) {
  std::string text;
  while (text.size() < length) {
    text += "0123456789";
  }
  return text.substr(0, length);
}

TEST(EncodeField, WorkedExamples) {
  EXPECT_EQ(EncodeField(u""), u"");
  EXPECT_EQ(EncodeField(u"1"), u"==MQ");
  EXPECT_EQ(EncodeField(u"abc"), u"JjYW");
  EXPECT_EQ(EncodeField(u"电驴"), u"vw==tefC");
  EXPECT_EQ(EncodeField(u"Kelvane"), u"FuZQ==S2Vsdm");
}

TEST(EncodeField, LineBreaksAndEndSwapAtLineLengths) {
  // 57 bytes: one full line and its CR LF; the last ten characters (eight of
  // base64 and the CR LF) come first.
  EXPECT_EQ(EncodeField(Ascii(Digits(57))),
            u"MTIzNDU2\r\nc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMDEyMzQ1Nj");
  // 58 bytes: a full line, CR LF and four characters, no CR LF at the end.
  const std::u16string encoded58 = EncodeField(Ascii(Digits(58)));
  EXPECT_EQ(encoded58.size(), 82u);
  EXPECT_EQ(
      encoded58,
      u"NDU2\r\nNw==c4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzMDEyMzQ1Nj");
  // 114 bytes: two full lines, each followed by CR LF.
  std::string letters;
  while (letters.size() < 114) {
    letters += "abcdefghijklmnopqrstuvwxyz";
  }
  const std::u16string encoded114 = EncodeField(Ascii(letters.substr(0, 114)));
  EXPECT_EQ(encoded114.size(), 156u);
  EXPECT_EQ(encoded114,
            u"ZWZnaGlq\r\nhpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5emFiY2Rl\r\n"
            u"ZmdoaWprbG1ub3BxcnN0dXZ3eHl6YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkYWJjZGVmZ2");
}

TEST(EncodeField, CharacterMissingFromTheCodePageTravelsAsQuestionMark) {
  EXPECT_EQ(EncodeField(u"a\U0001F600b"), EncodeField(u"a?b"));
  EXPECT_EQ(EncodeField(u"\u0E01"), EncodeField(u"?"));  // Thai: not in code page 936
}

TEST(SwapEnds, ShortLengths) {
  EXPECT_EQ(SwapEnds(u""), u"");
  EXPECT_EQ(SwapEnds(u"a"), u"a");
  EXPECT_EQ(SwapEnds(u"ab"), u"ba");
  EXPECT_EQ(SwapEnds(u"abc"), u"cba");
  EXPECT_EQ(SwapEnds(u"abcd"), u"cdab");
  EXPECT_EQ(SwapEnds(u"0123456789ABCDEFGHIJK"), u"BCDEFGHIJKA0123456789");
}

TEST(EncodeBase64Lines, BlockSizeHasNoVisibleEffect) {
  std::mt19937 random(7);
  for (size_t length : {0u, 1u, 2u, 56u, 57u, 58u, 509u, 510u, 511u, 1020u, 1531u, 4000u}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random());
    }
    const std::string whole = EncodeBase64Lines(bytes, bytes.size() + 1);
    EXPECT_EQ(EncodeBase64Lines(bytes), whole) << length;
    EXPECT_EQ(EncodeBase64Lines(bytes, 1), whole) << length;
    EXPECT_EQ(EncodeBase64Lines(bytes, 77), whole) << length;
  }
}

TEST(DecodeField, ReadsBackWhatEncodeFieldWrites) {
  // Every length up to three base64 lines, so that values with line breaks
  // and every end-swap length are read back too.
  for (size_t bytes = 0; bytes <= 130; ++bytes) {
    const std::u16string ascii(bytes, u'k');
    EXPECT_EQ(DecodeField(ToUtf8(EncodeField(ascii))), ascii) << bytes;
  }
  for (const char16_t* text : {u"电驴", u"示例资源 城市漫步纪录片", u"a电b驴c"}) {
    EXPECT_EQ(DecodeField(ToUtf8(EncodeField(text))), text);
  }
  EXPECT_EQ(DecodeField("vw==tefC"), u"电驴");
  EXPECT_EQ(DecodeField("==MQ"), u"1");
}

TEST(DecodeField, RefusesWhatIsNoEncodedValue) {
  for (const char* value :
       {"not base64!", "MQ=", "M===", "=M=Q", "Q==M", "MQ==x", "%%", "\xE7\x94"}) {
    EXPECT_EQ(DecodeField(value), std::nullopt) << value;
  }
}

}  // namespace
}  // namespace kelvane
