// The token blocks of the PostgreSQL catalogue without a database: the id
// list codec (whose bytes databases already hold), the lexeme ranges of
// keyword tokens, and the rows written for COPY.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "server/postgres/TokenBlocks.h"
#include "support/Utf8.h"

namespace kelvane::server::pg {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;

constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();

std::string Utf8(char32_t code) {
  std::string text;
  AppendUtf8(text, code);
  return text;
}

TEST(TokenBlocksTest, IdListsKeepTheirStoredFormAndReadBack) {
  // The first id, then each step from the one before, in 7-bit groups,
  // lowest first.
  const struct {
    std::vector<std::int64_t> Ids;
    std::string Bytes;
  } cases[] = {
      {{}, ""},
      {{0}, "\x00"s},
      {{1, 128, 300}, "\x01\x7f\xac\x01"},
      {{127, 128}, "\x7f\x01"},
      {{16384}, "\x80\x80\x01"},
      {{5, 5}, "\x05\x00"s},
      {{kHighest - 1}, "\xfe\xff\xff\xff\xff\xff\xff\xff\x7f"},
      // A step down (ids never do, yet the list reads back) takes ten groups.
      {{5, 3}, "\x05\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const auto& [ids, bytes] : cases) {
    SCOPED_TRACE(::testing::PrintToString(ids));
    EXPECT_EQ(EncodeIds(ids), bytes);
    std::vector<std::int64_t> decoded;
    EXPECT_TRUE(DecodeIds(bytes, kLowest, kHighest, decoded));
    EXPECT_EQ(decoded, ids);
  }
}

TEST(TokenBlocksTest, DecodingKeepsTheIdsOfItsRangeAndAddsThem) {
  const std::string bytes = EncodeIds({2, 4, 6, 8, 10});
  std::vector<std::int64_t> ids = {99};
  EXPECT_TRUE(DecodeIds(bytes, 4, 9, ids));
  EXPECT_THAT(ids, ElementsAre(99, 4, 6, 8));
  ids.clear();
  EXPECT_TRUE(DecodeIds(bytes, 11, kHighest, ids));
  EXPECT_TRUE(ids.empty());
  // Reading stops at the first id of the range's end: what follows is not
  // looked at.
  ids.clear();
  EXPECT_TRUE(DecodeIds(EncodeIds({2, 20}) + "\x80", kLowest, 10, ids));
  EXPECT_THAT(ids, ElementsAre(2));
}

TEST(TokenBlocksTest, CutOrOverlongNumbersAreDamage) {
  const struct {
    const char* Why;
    std::string Bytes;
  } cases[] = {
      {"a group that says more follow, at the end", "\x80"},
      {"the last number cut", "\x01\xab"},
      {"eleven groups", std::string(10, '\x80') + "\x00"s},
      {"eleven groups, the last with bits", std::string(10, '\xff') + "\x01"},
  };
  for (const auto& [why, bytes] : cases) {
    SCOPED_TRACE(why);
    std::vector<std::int64_t> ids;
    EXPECT_FALSE(DecodeIds(bytes, kLowest, kHighest, ids));
  }
  // Ten groups are the most a 64-bit number takes, and are read.
  std::vector<std::int64_t> ids;
  EXPECT_TRUE(DecodeIds(std::string(9, '\xff') + "\x01", kLowest, kHighest, ids));
  EXPECT_THAT(ids, ElementsAre(-1));
}

TEST(TokenBlocksTest, RangesHoldEveryLexemeAWordBeginsAndNoOther) {
  const struct {
    std::string Word;
    std::string High;  // the word with its last code point raised
  } cases[] = {
      {"ab", "ac"},
      {"a\x7f", "a" + Utf8(0x80)},
      {"流浪", "流" + Utf8(U'浪' + 1)},
      {"x" + Utf8(0xD7FE), "x" + Utf8(0xD7FF)},
      {"x" + Utf8(0xD7FF), "x" + Utf8(0xE000)},  // the surrogates are no code points
      {"x" + Utf8(0xFFFF), "x" + Utf8(0x10000)},
      {"x" + Utf8(0x10FFFE), "x" + Utf8(0x10FFFF)},
  };
  for (const auto& [word, high] : cases) {
    SCOPED_TRACE(word);
    const auto range = RangeOf(KeywordToken{word, true});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->Low, word);
    EXPECT_EQ(range->High, high);
    for (const std::string& rest : {""s, "a"s, Utf8(0xD7FF), Utf8(0x10FFFF) + Utf8(0x10FFFF)}) {
      EXPECT_LE(range->Low, word + rest);
      EXPECT_LT(word + rest, range->High);
    }
  }
  // No word's range: ending in the last code point, or in no code point.
  for (const std::string& word : {"x" + Utf8(0x10FFFF), ""s, "ab\xe4\xb8"s, "\xff"s, "\x80"s}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(RangeOf(KeywordToken{word, true}));
  }
  // A whole token stands for itself alone.
  const auto exact = RangeOf(KeywordToken{"流浪", false});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Low, "流浪");
  EXPECT_EQ(exact->High, "流浪\x01");
}

// The rows of a binary COPY of token_blocks, read back.
struct BlockRow {
  std::string Token;
  std::int64_t First = 0;
  std::int64_t Last = 0;
  std::vector<std::int64_t> Ids;
  bool operator==(const BlockRow&) const = default;
};

std::int64_t BigEndian(std::string_view& bytes, size_t size) {
  std::uint64_t value = 0;
  for (size_t i = 0; i < size; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  bytes.remove_prefix(size);
  if (size < 8 && (value >> (8 * size - 1)))
    value -= std::uint64_t{1} << (8 * size);
  return static_cast<std::int64_t>(value);
}

std::string_view FieldOf(std::string_view& bytes) {
  const auto size = static_cast<size_t>(BigEndian(bytes, 4));
  const std::string_view field = bytes.substr(0, size);
  bytes.remove_prefix(size);
  return field;
}

std::vector<BlockRow> ReadRows(std::string_view bytes) {
  const std::string header = "PGCOPY\n\xff\r\n\x00"s + std::string(8, '\0');
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  bytes.remove_prefix(header.size());
  std::vector<BlockRow> rows;
  while (bytes.size() >= 2) {
    const std::int64_t fields = BigEndian(bytes, 2);
    if (fields == -1)
      break;
    EXPECT_EQ(fields, 4);
    BlockRow row;
    row.Token = FieldOf(bytes);
    EXPECT_EQ(BigEndian(bytes, 4), 8);
    row.First = BigEndian(bytes, 8);
    EXPECT_EQ(BigEndian(bytes, 4), 8);
    row.Last = BigEndian(bytes, 8);
    EXPECT_TRUE(DecodeIds(FieldOf(bytes), kLowest, kHighest, row.Ids));
    rows.push_back(row);
  }
  EXPECT_TRUE(bytes.empty());
  return rows;
}

TEST(TokenBlocksTest, RowsGiveEachTokenItsIdsAscending) {
  TokenBlocks blocks;
  EXPECT_TRUE(blocks.Empty());
  blocks.Add(3, "b 流浪");
  blocks.Add(1, "流浪");
  blocks.Add(2, "流浪  c ");
  blocks.Add(4, "");
  EXPECT_FALSE(blocks.Empty());
  EXPECT_THAT(ReadRows(blocks.Rows()),
              ElementsAre(BlockRow{"b", 3, 3, {3}}, BlockRow{"c", 2, 2, {2}},
                          BlockRow{"流浪", 1, 3, {1, 2, 3}}));
}

}  // namespace
}  // namespace kelvane::server::pg
