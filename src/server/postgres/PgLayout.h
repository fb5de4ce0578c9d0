// The tables of the PostgreSQL catalogue: created on first use, brought up
// to date from an older layout, and a database that is no catalogue (or a
// catalogue of a newer layout) refused untouched.
//
//   entries         one row per (hash, size), `tokens` the name's lexemes
//                   (a tsvector with a GIN index), `added` its time of
//                   adding (seconds since 1970); ids grow: newest first
//   token_blocks    for each token, the ids of the entries holding it, one
//                   row per token and batch of added entries (TokenBlocks.h)
//   searches, usage_reports   the counters of the statistics
//   kelvane_layout  the layout version (kPgLayoutVersion)
#pragma once

#include "server/postgres/PgConnection.h"
#include "server/postgres/TokenBlocks.h"

namespace kelvane::server::pg {

// Checks the database and creates the layout on first use, or brings it up
// to date. Throws CatalogueRefused for a database that is not UTF-8, of a
// newer layout, or holding tables of the catalogue's names without being a
// catalogue; nothing is changed then.
void PrepareLayout(Connection& c);

// Writes the blocks into token_blocks, in the caller's transaction.
void WriteTokenBlocks(Connection& c, TokenBlocks& blocks);

}  // namespace kelvane::server::pg
