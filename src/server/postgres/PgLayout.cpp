#include "server/postgres/PgLayout.h"

#include <cstdint>
#include <iterator>
#include <string>

namespace kelvane::server::pg {
namespace {

// Held (as a transaction lock) while the layout is looked at or written, so
// that servers starting at once over a new database create it once.
constexpr const char* kLayoutLock = "SELECT pg_advisory_xact_lock(5425712066098169411)";

// For each token, the ids of the entries that hold it: one row per token
// and batch of added entries (`ids` as written by EncodeIds). The ids of
// removed entries stay in the rows; a search finds no entry for them and
// goes on.
constexpr const char* kTokenBlocksSchema = R"sql(
CREATE TABLE token_blocks(
  token text COLLATE "C" NOT NULL,
  first_id bigint NOT NULL,
  last_id bigint NOT NULL,
  ids bytea NOT NULL
);
ALTER TABLE token_blocks ALTER ids SET STORAGE EXTERNAL;
CREATE INDEX token_blocks_by_token ON token_blocks(token, last_id);
)sql";

constexpr const char* kSchema = R"sql(
CREATE TABLE kelvane_layout(
  version integer NOT NULL
);
CREATE TABLE entries(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  hash bytea NOT NULL,
  size bigint NOT NULL,
  link bytea NOT NULL,
  tokens tsvector NOT NULL,
  added bigint NOT NULL
);
CREATE UNIQUE INDEX entries_by_key ON entries(hash, size);
CREATE INDEX entries_by_token ON entries USING gin(tokens);
CREATE TABLE searches(
  day text PRIMARY KEY,
  count bigint NOT NULL
);
CREATE TABLE usage_reports(
  day text NOT NULL,
  app bytea NOT NULL,
  count bigint NOT NULL,
  PRIMARY KEY(day, app)
);
)sql";

// How many entries the migration reads at a time.
constexpr int kMigrationStep = 20000;

void RefuseUnlessUtf8(Connection& c) {
  const std::string name = c.Exec("SELECT current_setting('server_encoding')").String(0, 0);
  if (name != "UTF8" && name != "SQL_ASCII")
    throw CatalogueRefused("the database's encoding is " + name + "; the catalogue needs UTF8");
}

// The steps from one layout to the next, each in a function of its own: a
// step brings a catalogue of the layout before its version to that version,
// in the transaction that opens it. (kSchema and kTokenBlocksSchema are the
// newest layout, for a new database.)

// Layout 2: the token blocks. Writes the blocks of the entries there, a step
// of them at a time, while imports wait (searches go on).
void AddTokenBlocks(Connection& c) {
  c.Exec("LOCK TABLE entries IN SHARE MODE");
  c.Script(kTokenBlocksSchema);
  c.Exec(
      "DECLARE kelvane_tokens NO SCROLL CURSOR FOR "
      "SELECT id, array_to_string(tsvector_to_array(tokens), ' ') FROM entries ORDER BY id");
  const std::string fetch = "FETCH " + std::to_string(kMigrationStep) + " FROM kelvane_tokens";
  while (true) {
    const Result rows = c.Exec(fetch.c_str());
    if (rows.Rows() == 0)
      break;
    TokenBlocks blocks;
    for (int row = 0; row < rows.Rows(); ++row)
      blocks.Add(rows.Int(row, 0), rows.Raw(row, 1));
    WriteTokenBlocks(c, blocks);
  }
  c.Exec("CLOSE kelvane_tokens");
}

// Layout 3: each entry's time of adding (the database's clock). The entries
// already there get the time of this upgrade: a default fixed when the
// column is added, so that no row is rewritten; new entries name theirs.
void AddEntryTimes(Connection& c) {
  c.Exec(
      "ALTER TABLE entries ADD COLUMN added bigint NOT NULL "
      "DEFAULT extract(epoch FROM now())::bigint");
  c.Exec("ALTER TABLE entries ALTER added DROP DEFAULT");
}

struct LayoutStep {
  std::int64_t Version;
  void (*Apply)(Connection& c);
};
constexpr LayoutStep kLayoutSteps[] = {
    {2, &AddTokenBlocks},
    {3, &AddEntryTimes},
};
static_assert(std::size(kLayoutSteps) == kPgLayoutVersion - 1, "one step per layout version");

// Opens the catalogue found in the database: refused when newer, brought up
// to date when older.
void OpenLayout(Connection& c) {
  const Result version = c.Exec("SELECT max(version) FROM kelvane_layout");
  if (version.IsNull(0, 0))
    throw CatalogueRefused("the database's catalogue layout carries no version");
  const std::int64_t found = version.Int(0, 0);
  if (found > kPgLayoutVersion) {
    throw CatalogueRefused("the database has catalogue layout version " + std::to_string(found) +
                           ", newer than this program's " + std::to_string(kPgLayoutVersion) +
                           "; use a newer kelvane-server");
  }
  if (found == kPgLayoutVersion)
    return;
  for (const LayoutStep& step : kLayoutSteps) {
    if (step.Version > found)
      step.Apply(c);
  }
  c.Exec("UPDATE kelvane_layout SET version = $1", {Int(kPgLayoutVersion)});
}

void CreateLayout(Connection& c) {
  c.Script(kSchema);
  c.Script(kTokenBlocksSchema);
  c.Exec("INSERT INTO kelvane_layout(version) VALUES($1)", {Int(kPgLayoutVersion)});
}

}  // namespace

void PrepareLayout(Connection& c) {
  RefuseUnlessUtf8(c);
  // A server that starts while another brings the layout up to date waits
  // for it (as long as a batch may take).
  Transaction transaction(c, Transaction::Kind::Write, Transaction::Wait::Batch);
  c.Exec(kLayoutLock);
  const Result tables = c.Exec(
      "SELECT to_regclass('kelvane_layout') IS NOT NULL, "
      "to_regclass('entries') IS NOT NULL OR to_regclass('searches') IS NOT NULL OR "
      "to_regclass('usage_reports') IS NOT NULL OR to_regclass('token_blocks') IS NOT NULL");
  const bool isCatalogue = tables.Bool(0, 0);
  const bool hasOurNames = tables.Bool(0, 1);
  if (isCatalogue) {
    OpenLayout(c);
  } else if (hasOurNames) {
    throw CatalogueRefused(
        "the database holds tables named entries, searches, usage_reports or token_blocks but "
        "no Kelvane catalogue");
  } else {
    CreateLayout(c);
  }
  transaction.Commit();
}

void WriteTokenBlocks(Connection& c, TokenBlocks& blocks) {
  if (blocks.Empty())
    return;
  c.Exec("COPY token_blocks(token, first_id, last_id, ids) FROM STDIN (FORMAT binary)");
  c.CopyIn(blocks.Rows());
}

}  // namespace kelvane::server::pg
