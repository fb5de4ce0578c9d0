// The catalogue in a PostgreSQL database, for groups that run several
// servers over one catalogue. The same tables and the same answers as the
// SQLite file: the name tokens of Keywords.h held as a tsvector (lexemes
// taken as they are, never parsed) with a GIN index, newest entry first.
// Beside it, each token's entry ids in blocks (one row per token and batch
// of added entries), from which a keyword search gathers the newest ids
// that hold all its tokens instead of walking the table.
//
// Every server process keeps a pool of connections. A connection that
// breaks (the database restarted) is dropped and replaced: a reading call
// that met it is tried once more on a new one, any other call (or a second
// failure) gets a CatalogueError, never a hang: connecting, every statement
// and every wait for an answer are bounded in time.
//
// The parts, in this folder: PgConnection (libpq, transactions), PgPool
// (the pool and the retry), PgLayout (the tables, their creation and
// migration), PgSearch (the keyword search), TokenBlocks and PgText (the
// values handed to the database, without libpq), and PgCatalogue.cpp, the
// Catalogue interface over them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/Catalogue.h"

namespace kelvane::server {

// Whether `where` names a PostgreSQL database (a libpq connection URI).
bool IsPgCatalogueName(std::string_view where);

struct PgOptions {
  int MaxConnections = 32;  // of this process; a call waits for a free one
  std::chrono::seconds ConnectTimeout{5};
  std::chrono::seconds StatementTimeout{15};  // searches, counts, lookups
  std::chrono::seconds BatchTimeout{300};     // one AddBatch, one step of Export
  std::chrono::seconds PoolWait{30};          // waiting for a free connection
  // How many of the newest ids a keyword search first looks at for a page
  // of 100 (more for later pages); the range widens from there as needed.
  std::int64_t FirstSearchSpan = 20000;
};

// The version of the tables that this program writes; an older layout is
// brought to it when first opened (see PgLayout.cpp):
//   1  the entries with their lexemes, the counts
//   2  the token blocks
//   3  each entry's time of adding
inline constexpr std::int32_t kPgLayoutVersion = 3;

// Connects to the database named by the URI (postgresql://... or
// postgres://...), creating the layout on first use. Throws CatalogueRefused
// when the database is not UTF-8, holds tables of the catalogue's names but
// no catalogue, or a catalogue of a newer layout; CatalogueError when it
// cannot connect.
std::unique_ptr<Catalogue> OpenPgCatalogue(const std::string& uri, const PgOptions& options = {});

}  // namespace kelvane::server
