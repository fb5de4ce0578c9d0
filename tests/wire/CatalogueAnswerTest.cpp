#include "wire/CatalogueAnswer.h"

#include <gtest/gtest.h>

#include "support/CodePage.h"

namespace kelvane {
namespace {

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
  for (std::u16string text : {u"", u"not json", u"{\"DIT_NAME\":\"x\"}", u"[1, 2", u"\"[]\""}) {
    EXPECT_FALSE(ReadCatalogueAnswer(text).has_value()) << std::string(text.begin(), text.end());
  }
  auto empty = ReadCatalogueAnswer(u"[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(CatalogueAnswer, WritesWhatTheProgramReads) {
  const std::string json = WriteCatalogueAnswer(
      {{"电驴 \"x\" <b>", "ed2k://|file|a|1536|0123456789ABCDEF0123456789ABCDEF|/", 1536},
       {"bad \xFF byte", "ed2k://|file|b|1|0123456789ABCDEF0123456789ABCDEF|/", 1}});
  EXPECT_EQ(json.substr(0, json.find(",\"DIT_SIZE\"")),
            R"([{"DIT_NAME":"电驴 \"x\" <b>","DIT_ED2K":"ed2k://|file|a|1536|)"
            R"(0123456789ABCDEF0123456789ABCDEF|/")");
  const auto items = ReadCatalogueAnswer(FromUtf8(json));
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0]->Name, u"电驴 \"x\" <b>");
  EXPECT_EQ((*items)[0]->Size, u"1536");
  EXPECT_EQ((*items)[1]->Name, u"bad \uFFFD byte");
  EXPECT_EQ(WriteCatalogueAnswer({}), "[]");
}

}  // namespace
}  // namespace kelvane
