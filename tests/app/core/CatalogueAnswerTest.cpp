/*
 * Unit tests of the size text shown for a record and of the lenient reader for the catalogue
 * answer.
 */
#include "app/core/CatalogueAnswer.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(FormatSize, FollowsTheIntegerConversionAndUnitSteps) {
  struct Case {
    std::u16string text;
    std::u16string shown;
  } cases[] = {
      {u"1073741824", u"1.00 GB "},
      {u"1536", u"1.50 KB "},
      {u"1023", u"1023 Byte(s) "},
      {u"-5", u"-5 Byte(s) "},
      {u"", u"0 Byte(s) "},
      {u"1048576", u"1.00 MB "},
      {u"  2048", u"2.00 KB "},
      {u"$400", u"1.00 KB "},
      {u"0x400", u"1.00 KB "},
      {u"X400", u"1.00 KB "},
      {u"1536abc", u"1.50 KB "},
      {u"abc", u"0 Byte(s) "},
      {u"-1073741824", u"-1073741824 Byte(s) "},
      {u"+1024", u"1.00 KB "},
      {u"5368709120", u"5.00 GB "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSize(c.text), c.shown);
  }
}

// Non-object elements keep their slot as empty entries, a numeric DIT_SIZE becomes text, a missing
// name is empty and text after the array is ignored.
TEST(CatalogueAnswer, ReadsArraysLenientlyAndMembersAsText) {
  auto items = ReadCatalogueAnswer(
      uR"([{"DIT_NAME":"电驴","DIT_ED2K":"ed2k://|file|a|1|h|/","DIT_SIZE":"1536"},)"
      uR"( null, 7, {"DIT_SIZE":2048}] trailing text)");
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 4u);
  ASSERT_TRUE((*items)[0].has_value());
  EXPECT_EQ((*items)[0]->Name, u"电驴");
  EXPECT_EQ((*items)[0]->Ed2k, u"ed2k://|file|a|1|h|/");
  EXPECT_EQ((*items)[0]->Size, u"1536");
  EXPECT_FALSE((*items)[1].has_value());
  EXPECT_FALSE((*items)[2].has_value());
  ASSERT_TRUE((*items)[3].has_value());
  EXPECT_EQ((*items)[3]->Name, u"");
  EXPECT_EQ((*items)[3]->Size, u"2048");
}

TEST(CatalogueAnswer, GivesNothingForTextThatIsNotAnArray) {
  // The texts here are all ASCII, so the narrowing copy in the message prints them as they are.
  for (std::u16string text : {u"", u"not json", u"{\"DIT_NAME\":\"x\"}", u"[1, 2", u"\"[]\""}) {
    EXPECT_FALSE(ReadCatalogueAnswer(text).has_value()) << std::string(text.begin(), text.end());
  }
  // An empty array is an answer with no items, unlike the texts above, which give no answer.
  auto empty = ReadCatalogueAnswer(u"[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace kelvane
