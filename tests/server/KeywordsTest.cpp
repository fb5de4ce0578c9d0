// Keywords and names cut into the tokens every storage matches with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/Keywords.h"

namespace kelvane::server {
namespace {

using ::testing::ElementsAre;

// Keeps the texts of the tokens whose Prefix flag equals `prefix`, in order, so whole-word and
// prefix tokens are checked apart.
std::vector<std::string> Texts(const std::vector<KeywordToken>& tokens, bool prefix) {
  std::vector<std::string> texts;
  for (const auto& token : tokens) {
    if (token.Prefix == prefix)
      texts.push_back(token.Text);
  }
  return texts;
}

TEST(KeywordTokensTest, CjkPairsLoneCjkAndFoldedWords) {
  const auto tokens = KeywordTokens("电驴下载 机 Ubuntu-22.04 年 ÄBC");
  // A CJK run gives each neighbouring pair ("电驴下载" gives three), a lone CJK character stands
  // alone, and none of these are prefixes.
  EXPECT_THAT(Texts(tokens, false), ElementsAre("电驴", "驴下", "下载", "机", "年"));
  // Other words are lower-cased ("ÄBC" to "äbc"), cut at punctuation and matched as prefixes.
  EXPECT_THAT(Texts(tokens, true), ElementsAre("ubuntu", "22", "04", "äbc"));
}

TEST(KeywordTokensTest, OperatorsAndQuotesOnlySeparate) {
  const auto tokens = KeywordTokens("\"a\" OR b* NEAR(c) -d ' ; -- 'AND'");
  // Operator words come back as plain lower-case words.
  EXPECT_THAT(Texts(tokens, true), ElementsAre("a", "or", "b", "near", "c", "d", "and"));
  EXPECT_TRUE(KeywordTokens(" *-\"' ;()").empty());
  EXPECT_TRUE(KeywordTokens("").empty());
}

TEST(KeywordTokensTest, InvalidUtf8Separates) {
  // The bytes 0xFF 0xFE split the word as a space would.
  EXPECT_THAT(Texts(KeywordTokens("ab\xff\xfe" "cd"), true), ElementsAre("ab", "cd"));
}

TEST(NameTokensTest, EveryCjkCharacterAndEveryNeighbourPair) {
  // Names keep every CJK character as well as each neighbouring pair.
  EXPECT_THAT(NameTokens("2024年 電驴.Mkv"),
              ElementsAre("2024", "年", "電", "電驴", "驴", "mkv"));
  EXPECT_EQ(NameIndexText("A-b"), "a b");
}

}  // namespace
}  // namespace kelvane::server
