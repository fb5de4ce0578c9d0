// The values the PostgreSQL catalogue hands to the database, without a
// database: quoting in the tsquery and the array literals, the lexemes of a
// name, and the binary COPY form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/postgres/PgText.h"

namespace kelvane::server::pg {
namespace {

using namespace std::string_literals;

// Each token is wrapped in single quotes with its own quotes doubled, a token flagged true gets
// ":*", and tokens are joined by " & ", so a query needs every token. Backslashes are doubled too:
// the input "a\\b" holds one backslash and the expected query holds two. Operator characters stay
// inside the quotes. No tokens, or any token over kMaxLexemeBytes, gives no query at all rather
// than a query without that token.
TEST(PgTextTest, TsQueryQuotesEveryTokenAndRequiresAll) {
  const std::string longest(kMaxLexemeBytes, 'x');
  const struct {
    std::vector<KeywordToken> Tokens;
    std::optional<std::string> Query;
  } cases[] = {
      {{}, std::nullopt},
      {{{"ubuntu", true}}, "'ubuntu':*"},
      {{{"流浪", false}, {"o'brien", true}}, "'流浪' & 'o''brien':*"},
      {{{"a\\b", false}, {"''", false}}, R"('a\\b' & '''''')"},
      {{{"a & !b:*", false}}, "'a & !b:*'"},
      {{{longest, true}}, "'" + longest + "':*"},
      {{{"a", true}, {longest + "x", true}}, std::nullopt},  // no lexeme is so long
  };
  for (const auto& [tokens, query] : cases) {
    SCOPED_TRACE(query.value_or("(none)"));
    EXPECT_EQ(TsQuery(tokens), query);
  }
}

// TextArray double-quotes every element, escaping double quotes and backslashes, so an empty
// string, a comma, a brace or the word NULL reads back as plain text. IdArray takes an iterator
// range, so the reversed range gives {1,2,3} and an empty range gives {}.
TEST(PgTextTest, ArrayLiteralsQuoteTextsAndWriteNumbersToReadBack) {
  EXPECT_EQ(TextArray({}), "{}");
  EXPECT_EQ(TextArray({""}), R"({""})");
  EXPECT_EQ(TextArray({"a", "b\"c", "d\\e", "x,y}", "NULL", "流浪"}),
            R"({"a","b\"c","d\\e","x,y}","NULL","流浪"})");

  const std::vector<std::int64_t> ids = {3, 2, 1};
  EXPECT_EQ(IdArray(ids.rbegin(), ids.rend()), "{1,2,3}");
  EXPECT_EQ(IdArray(ids.begin(), ids.begin()), "{}");

  // Only the first two values are compared as text. The third is read back with strtod and must
  // equal 1.0 / 3 exactly, so FloatArray has to write enough digits to round-trip.
  const std::string shares = FloatArray({0.5, 0.1, 1.0 / 3});
  EXPECT_EQ(shares.substr(0, 8), "{0.5,0.1");
  const char* third = shares.c_str() + shares.rfind(',') + 1;
  EXPECT_EQ(std::strtod(third, nullptr), 1.0 / 3);
  EXPECT_EQ(FloatArray({}), "{}");
}

// Names are lowercased and split at punctuation. A token of exactly kMaxLexemeBytes is kept, while
// one byte more drops that token alone and leaves its neighbours.
TEST(PgTextTest, LexemesAreTheNameTokensThatFitALexeme) {
  EXPECT_EQ(Lexemes("Ubuntu-22.04"), "ubuntu 22 04");
  EXPECT_EQ(Lexemes(""), "");
  const std::string longest(kMaxLexemeBytes, 'x');
  EXPECT_EQ(Lexemes("a " + longest + " b"), "a " + longest + " b");
  EXPECT_EQ(Lexemes("a " + longest + "x b"), "a b");
}

TEST(PgTextTest, BinaryCopyWritesHeaderRowsAndTrailerOnce) {
  BinaryCopy copy;
  copy.Row(2);
  copy.Field("a\0b"s);
  copy.Field(std::int64_t{-2});
  const std::string expected = "PGCOPY\n\xff\r\n\x00"s + std::string(8, '\0') +  // header
                               "\x00\x02"s +                                     // two fields
                               "\x00\x00\x00\x03"
                               "a\x00"
                               "b"s +                                                 // three bytes
                               "\x00\x00\x00\x08\xff\xff\xff\xff\xff\xff\xff\xfe"s +  // -2
                               "\xff\xff";                                            // the end
  // Calling Finish twice must return the same bytes, so the trailer is not appended a second time.
  EXPECT_EQ(copy.Finish(), expected);
  EXPECT_EQ(copy.Finish(), expected);
}

}  // namespace
}  // namespace kelvane::server::pg
