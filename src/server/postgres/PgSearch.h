// The keyword search of the PostgreSQL catalogue: newest entries first,
// gathered from the token blocks where the keywords' tokens allow it, else
// by walking the entries (along the id index or from the token index, as
// the planner sees fit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/Catalogue.h"
#include "server/Keywords.h"
#include "server/postgres/PgConnection.h"

namespace kelvane::server::pg {

struct KeywordSearch {
  std::vector<KeywordToken> Tokens;
  std::string Query;  // the tsquery of the tokens (TsQuery)
  std::int64_t Offset = 0;
  std::int64_t Max = 0;
  std::int64_t FirstSpan = 0;  // PgOptions::FirstSearchSpan
};

// The page of entries that match, newest first. Meant for a connection with
// the quick statement time: a walk that runs out of it is run once more
// another way (and a caller may try the whole search again).
std::vector<Entry> SearchKeywords(Connection& c, const KeywordSearch& search);

// The entry of a row of (id, hash, size, link, added).
Entry EntryOf(const Result& rows, int row);

}  // namespace kelvane::server::pg
