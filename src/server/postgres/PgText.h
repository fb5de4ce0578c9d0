// The texts the PostgreSQL catalogue hands to the database as values: the
// tsquery of keywords, the lexemes of a name, array literals, and rows for
// COPY in binary form. Plain text building, no connection (and no libpq):
// every one of them is bound as a value, never spliced into a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/Keywords.h"

namespace kelvane::server::pg {

// The longest lexeme a tsvector or tsquery holds. Names are at most 1,024
// bytes, so no token of a kept name comes near it.
inline constexpr size_t kMaxLexemeBytes = 2046;

// The tsquery of the keywords' tokens: every token a quoted lexeme (a word
// as a prefix), all required; nothing when they cannot match any name (no
// token, or one longer than any lexeme).
std::optional<std::string> TsQuery(const std::vector<KeywordToken>& tokens);

// The name's tokens as the lexemes of its tsvector, joined by blanks (a
// token holds none); a token too long for a lexeme is left out.
std::string Lexemes(std::string_view name);

// An array literal of ids: {3,2,1}.
template <typename Iterator>
std::string IdArray(Iterator begin, Iterator end) {
  std::string array = "{";
  for (Iterator id = begin; id != end; ++id) {
    if (id != begin)
      array.push_back(',');
    array += std::to_string(*id);
  }
  return array + "}";
}

// An array literal of texts, each quoted: {"a","b"}.
std::string TextArray(const std::vector<std::string>& items);

// An array literal of numbers, each written so that it reads back the same.
std::string FloatArray(const std::vector<double>& numbers);

// Rows for COPY ... FROM STDIN (FORMAT binary): the header, then each row's
// field count and fields, then (from Finish) the trailer.
class BinaryCopy {
 public:
  BinaryCopy();
  void Row(std::int16_t fields);
  void Field(std::string_view bytes);
  void Field(std::int64_t value);
  // The rows with the trailer (added once).
  std::string_view Finish();

 private:
  void BigEndian(std::int64_t value, int bytes);

  std::string data_;
  bool finished_ = false;
};

}  // namespace kelvane::server::pg
