// The token blocks of the PostgreSQL catalogue, without the database: for
// each token, the ids of the entries that hold it, one row per token and
// batch of added entries, the ids written in a compact list (EncodeIds). A
// keyword search reads the blocks of its tokens' lexeme ranges (RangeOf)
// instead of walking the table. No libpq here: the codec is tested and
// fuzzed on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/Keywords.h"

namespace kelvane::server::pg {

// The ids of a token block, ascending, as bytes: the first id, then each
// id's distance from the one before; every number in 7-bit groups, lowest
// first, the high bit set on all groups but the last. (The database keeps
// these bytes: the form never changes.)
std::string EncodeIds(const std::vector<std::int64_t>& ids);

// Adds the ids of an encoded block that lie in [low, high) to `out`,
// stopping at the first id at or above `high`; false when the bytes are not
// such a list (a number cut off at the end, or longer than 64 bits).
bool DecodeIds(std::string_view bytes, std::int64_t low, std::int64_t high,
               std::vector<std::int64_t>& out);

// The lexemes a keyword token stands for, as a range [Low, High) in byte
// order: the token itself, or every lexeme a word begins.
struct LexemeRange {
  std::string Low;
  std::string High;
};

// Nothing when no such range can be written: a word ending in the last code
// point, or in bytes that are no code point.
std::optional<LexemeRange> RangeOf(const KeywordToken& token);

// The token blocks of entries added together: each lexeme with the ids of
// the entries holding it. The lexeme texts must outlive it.
class TokenBlocks {
 public:
  // `lexemes`: an entry's lexemes joined by blanks.
  void Add(std::int64_t id, std::string_view lexemes);
  bool Empty() const { return ids_.empty(); }

  // The rows for COPY token_blocks(token, first_id, last_id, ids) in binary
  // form, by token.
  std::string Rows();

 private:
  std::unordered_map<std::string_view, std::vector<std::int64_t>> ids_;
};

}  // namespace kelvane::server::pg
