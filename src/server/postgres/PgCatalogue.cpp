#include "server/postgres/PgCatalogue.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/Ed2kLinks.h"
#include "server/Keywords.h"
#include "support/Utf8.h"

namespace kelvane::server {
namespace {

using Clock = std::chrono::steady_clock;

// The longest lexeme a tsvector or tsquery holds. Names are at most 1,024
// bytes, so no token of a kept name comes near it.
constexpr size_t kMaxLexemeBytes = 2046;

// Held (as a transaction lock) while the layout is looked at or written, so
// that servers starting at once over a new database create it once.
constexpr const char* kLayoutLock = "SELECT pg_advisory_xact_lock(5425712066098169411)";

// For each token, the ids of the entries that hold it: one row per token
// and batch of added entries (`ids` as written by EncodeIds). A keyword
// search reads the rows of its tokens that cover the newest ids instead of
// walking the table. The ids of removed entries stay in the rows; a search
// finds no entry for them and goes on.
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
  tokens tsvector NOT NULL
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

// A failure of the database; `Broken` when the connection itself is gone
// (it is then dropped, and a reading call is tried once more on another).
class PgFailure : public CatalogueError {
 public:
  PgFailure(const std::string& what, bool broken, std::string state = {})
      : CatalogueError(what), broken_(broken), state_(std::move(state)) {}
  bool Broken() const { return broken_; }
  // The statement ran out of its time (and was cancelled by the server).
  bool TimedOut() const { return state_ == "57014"; }
  // A unique index refused a row.
  bool Duplicate() const { return state_ == "23505"; }

 private:
  bool broken_;
  std::string state_;  // SQLSTATE
};

std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "unknown database error" : text;
}

// The most rows of the newest entries a search of several words reads
// before it turns to the token index.
constexpr std::int64_t kWidestWindow = 100000;

// The time a search gets before it is run once more from the token index.
constexpr std::int64_t kQuickStatementMs = 1000;

// A token whose lexemes fill more token blocks than this in one range of
// ids (a short word that begins many others), or whose entries there are
// more than this, is not gathered from the blocks.
constexpr std::int64_t kMostBlocks = 2000;
constexpr std::int64_t kMostIds = 250000;

// The widest range of ids that one step of a keyword search looks at.
constexpr std::int64_t kWidestSpan = std::int64_t{1} << 40;

// A value bound to a statement: text, or raw bytes (binary, for bytea).
struct Param {
  std::string Value;
  bool Binary = false;
};
Param Text(std::string_view text) { return Param{std::string(text), false}; }
Param Bytes(std::string_view bytes) { return Param{std::string(bytes), true}; }
Param Int(std::int64_t value) { return Param{std::to_string(value), false}; }

// A statement prepared once per connection, under its name.
struct Statement {
  const char* Name;
  const char* Sql;
};

// The answer of one statement, read in binary form.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result, &PQclear) {}
  int Rows() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column); }
  std::string_view Raw(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column),
            static_cast<size_t>(PQgetlength(result_.get(), row, column))};
  }
  std::string String(int row, int column) const { return std::string(Raw(row, column)); }
  // An integer column (int2, int4 or int8, big-endian).
  std::int64_t Int(int row, int column) const {
    std::int64_t value = 0;
    const auto raw = Raw(row, column);
    for (unsigned char byte : raw)
      value = static_cast<std::int64_t>((static_cast<std::uint64_t>(value) << 8) | byte);
    if (raw.size() < 8 && !raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80))
      value -= std::int64_t{1} << (8 * raw.size());
    return value;
  }
  std::int64_t Affected() const {
    const char* count = PQcmdTuples(result_.get());
    return count && *count ? std::stoll(count) : 0;
  }
  ExecStatusType Status() const { return PQresultStatus(result_.get()); }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

class Connection {
 public:
  Connection(const std::string& uri, const PgOptions& options) : options_(options) {
    const std::string connectTimeout = std::to_string(options.ConnectTimeout.count());
    // The URI comes after the defaults so that it may change them; the
    // encoding comes after the URI: tokens and queries are UTF-8.
    const char* keys[] = {"connect_timeout", "keepalives",    "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                          "application_name", "dbname", "client_encoding", nullptr};
    const char* values[] = {connectTimeout.c_str(), "1", "30", "10", "3", "60000",
                            "kelvane-server", uri.c_str(), "UTF8", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_)
      throw PgFailure("cannot connect to the database: out of memory", true);
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = Trimmed(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      throw PgFailure("cannot connect to the database: " + message, true);
    }
    // A whole-table scan never helps the catalogue's statements, yet the
    // planner, which takes matching a tsvector for cheap, picks one for rare
    // keywords in small tables: the token index does it faster.
    try {
      Exec("SELECT set_config('statement_timeout', $1, false), "
           "set_config('idle_in_transaction_session_timeout', $2, false), "
           "set_config('enable_seqscan', 'off', false)",
           {Text(std::to_string(options.StatementTimeout.count() * 1000)),
            Text(std::to_string((options.BatchTimeout.count() + 60) * 1000))});
    } catch (...) {
      if (conn_)
        PQfinish(conn_);
      conn_ = nullptr;
      throw;
    }
  }

  // The time the server gives each statement: short for a search (see
  // Search), the usual one for everything else. Told to the server only
  // when it changes.
  void UseQuickTimeout(bool quick) {
    if (quick == quick_)
      return;
    const std::int64_t ms = quick ? kQuickStatementMs : options_.StatementTimeout.count() * 1000;
    Exec("SELECT set_config('statement_timeout', $1, false)", {Text(std::to_string(ms))});
    quick_ = quick;
  }
  ~Connection() {
    if (conn_)
      PQfinish(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with its values bound (never spliced into the text).
  Result Exec(const char* sql, const std::vector<Param>& params = {}) {
    const Bound bound(params);
    if (!PQsendQueryParams(conn_, sql, bound.Count(), nullptr, bound.values.data(),
                           bound.lengths.data(), bound.formats.data(), 1))
      Fail();
    return Collect();
  }

  // Runs a statement that this connection prepares once: for the statements
  // of every search, whose plan does not depend on the values, and whose
  // planning would cost as much as running them.
  Result Run(const Statement& statement, const std::vector<Param>& params) {
    if (!prepared_.contains(statement.Name)) {
      if (!PQsendPrepare(conn_, statement.Name, statement.Sql, static_cast<int>(params.size()),
                         nullptr))
        Fail();
      Collect();
      prepared_.insert(statement.Name);
    }
    const Bound bound(params);
    if (!PQsendQueryPrepared(conn_, statement.Name, bound.Count(), bound.values.data(),
                             bound.lengths.data(), bound.formats.data(), 1))
      Fail();
    return Collect();
  }

  // Runs statements without values (the layout).
  void Script(const char* sql) {
    if (!PQsendQuery(conn_, sql))
      Fail();
    Collect();
  }

  // Sends `data` into the COPY that the last Exec began, and ends it.
  Result CopyIn(std::string_view data) {
    if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1 ||
        PQputCopyEnd(conn_, nullptr) != 1)
      Fail();
    return Collect();
  }

  // Whether the connection can be lent again: still connected, outside any
  // transaction, and nothing arrived while it lay idle (a server that shuts
  // down tells its connections so, then closes them).
  bool Reusable() {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
      return false;
    pollfd ready{PQsocket(conn_), POLLIN, 0};
    if (poll(&ready, 1, 0) != 0)
      return false;
    return PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

  // Ends whatever transaction a failed call left open.
  bool Settle() {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
      return false;
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE)
      return true;
    try {
      Exec("ROLLBACK");
    } catch (const PgFailure&) {
      return false;
    }
    return PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

  // The longer wait a batch gets, for the statements of this transaction.
  void AllowLong() {
    Exec("SELECT set_config('statement_timeout', $1, true)",
         {Text(std::to_string(options_.BatchTimeout.count() * 1000))});
    wait_ = options_.BatchTimeout;
  }
  void EndLong() { wait_.reset(); }

  bool HasIncoming() const { return hasIncoming_; }
  void SetHasIncoming() { hasIncoming_ = true; }

 private:
  [[noreturn]] void Fail() {
    const bool broken = PQstatus(conn_) != CONNECTION_OK;
    throw PgFailure(Trimmed(PQerrorMessage(conn_)), broken);
  }

  // Drops a connection that gave no answer in time: whatever it was doing,
  // it cannot be trusted with another call.
  [[noreturn]] void GiveUp() {
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgFailure("the database gave no answer in time", true);
  }

  // Waits (bounded) for the answers of what was sent; the last one counts.
  Result Collect() {
    const auto allowed = wait_.value_or(options_.StatementTimeout) + std::chrono::seconds(5);
    const auto deadline = Clock::now() + allowed;
    std::optional<Result> last;
    std::string error;
    std::string state;
    while (true) {
      while (PQisBusy(conn_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
          GiveUp();
        pollfd ready{PQsocket(conn_), POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR)
          Fail();
        if (!PQconsumeInput(conn_))
          Fail();
      }
      PGresult* next = PQgetResult(conn_);
      if (!next)
        break;
      Result result(next);
      const ExecStatusType status = result.Status();
      if (status == PGRES_COPY_IN)
        return result;
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty()) {
        error = Trimmed(PQresultErrorMessage(next));
        const char* code = PQresultErrorField(next, PG_DIAG_SQLSTATE);
        state = code ? code : "";
      }
      last.emplace(std::move(result));
    }
    if (!error.empty())
      throw PgFailure(error, PQstatus(conn_) != CONNECTION_OK, state);
    if (!last)
      Fail();
    return std::move(*last);
  }

  // The values of a statement as libpq takes them.
  struct Bound {
    explicit Bound(const std::vector<Param>& params) {
      for (const Param& param : params) {
        values.push_back(param.Value.data());
        lengths.push_back(static_cast<int>(param.Value.size()));
        formats.push_back(param.Binary ? 1 : 0);
      }
    }
    int Count() const { return static_cast<int>(values.size()); }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
  };

  const PgOptions options_;
  PGconn* conn_ = nullptr;
  std::unordered_set<std::string_view> prepared_;  // names of the statements prepared here
  std::optional<std::chrono::seconds> wait_;
  bool hasIncoming_ = false;
  bool quick_ = false;
};

// Gives the statements of the current transaction the longer time of a
// batch, for as long as it lives.
class LongWait {
 public:
  explicit LongWait(Connection& c) : c_(c) { c_.AllowLong(); }
  ~LongWait() { c_.EndLong(); }
  LongWait(const LongWait&) = delete;
  LongWait& operator=(const LongWait&) = delete;

 private:
  Connection& c_;
};

// The connections of one process: lent to one call at a time, at most
// `MaxConnections` open; a broken one is dropped, not lent again.
class Pool {
 public:
  Pool(std::string uri, PgOptions options) : uri_(std::move(uri)), options_(options) {}

  std::unique_ptr<Connection> Acquire() {
    std::unique_lock lock(mutex_);
    while (true) {
      while (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        if (connection->Reusable())
          return connection;
        --open_;
      }
      if (open_ < options_.MaxConnections)
        break;
      if (!freed_.wait_for(lock, options_.PoolWait,
                           [&] { return !idle_.empty() || open_ < options_.MaxConnections; }))
        throw PgFailure("every connection to the database is busy", false);
    }
    ++open_;
    lock.unlock();
    try {
      return std::make_unique<Connection>(uri_, options_);
    } catch (...) {
      lock.lock();
      --open_;
      freed_.notify_one();
      throw;
    }
  }

  void Release(std::unique_ptr<Connection> connection) {
    const bool keep = connection && connection->Settle();
    if (!keep)
      connection.reset();
    std::lock_guard lock(mutex_);
    if (keep)
      idle_.push_back(std::move(connection));
    else
      --open_;
    freed_.notify_one();
  }

 private:
  const std::string uri_;
  const PgOptions options_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
};

// The tsquery of the keywords: every token a quoted lexeme (a word as a
// prefix), all required. The lexemes are taken as written, without any
// parsing; quotes and backslashes in them are escaped all the same.
std::string TsQuery(const std::vector<KeywordToken>& tokens) {
  std::string query;
  for (const KeywordToken& token : tokens) {
    if (!query.empty())
      query += " & ";
    query.push_back('\'');
    for (char c : token.Text) {
      if (c == '\'' || c == '\\')
        query.push_back(c == '\'' ? '\'' : '\\');
      query.push_back(c);
    }
    query.push_back('\'');
    if (token.Prefix)
      query += ":*";
  }
  return query;
}

// The tsquery of the keywords' tokens, or nothing when they cannot match
// any name (no token, or one longer than any name's).
std::optional<std::string> QueryOf(const std::vector<KeywordToken>& tokens) {
  if (tokens.empty())
    return std::nullopt;
  for (const KeywordToken& token : tokens) {
    if (token.Text.size() > kMaxLexemeBytes)
      return std::nullopt;
  }
  return TsQuery(tokens);
}

// The name's tokens as the lexemes of its tsvector, joined by blanks (a
// token holds none).
std::string Lexemes(std::string_view name) {
  std::string text;
  for (const std::string& token : NameTokens(name)) {
    if (token.size() > kMaxLexemeBytes)
      continue;
    if (!text.empty())
      text.push_back(' ');
    text += token;
  }
  return text;
}

// Rows for COPY ... (FORMAT binary).
class BinaryCopy {
 public:
  BinaryCopy() { data_.append("PGCOPY\n\377\r\n\0", 11).append(8, '\0'); }
  void Row(std::int16_t fields) { Be(fields, 2); }
  void Field(std::string_view bytes) {
    Be(static_cast<std::int64_t>(bytes.size()), 4);
    data_.append(bytes);
  }
  void Field(std::int64_t value) {
    Be(8, 4);
    Be(value, 8);
  }
  // The rows with the trailer (added once).
  std::string_view Finish() {
    if (!finished_) {
      Be(-1, 2);
      finished_ = true;
    }
    return data_;
  }

 private:
  void Be(std::int64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      data_.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  }
  std::string data_;
  bool finished_ = false;
};

// The ids of a token block, ascending, as bytes: the first id, then each
// id's distance from the one before; every number in 7-bit groups, lowest
// first, the high bit set on all groups but the last.
std::string EncodeIds(const std::vector<std::int64_t>& ids) {
  std::string bytes;
  std::uint64_t previous = 0;
  for (const std::int64_t id : ids) {
    std::uint64_t value = static_cast<std::uint64_t>(id) - previous;
    previous = static_cast<std::uint64_t>(id);
    while (value >= 0x80) {
      bytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// Adds the ids of an encoded block that lie in [low, high) to `out`; false
// when the bytes are not such a list.
bool DecodeIds(std::string_view bytes, std::int64_t low, std::int64_t high,
               std::vector<std::int64_t>& out) {
  std::uint64_t id = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (at == bytes.size() || shift > 63)
        return false;
      const auto byte = static_cast<unsigned char>(bytes[at++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80))
        break;
    }
    id += value;
    const auto current = static_cast<std::int64_t>(id);
    if (current >= high)
      break;
    if (current >= low)
      out.push_back(current);
  }
  return true;
}

// The token blocks of entries added together: each lexeme with the ids of
// the entries holding it. The lexeme texts must outlive it.
class TokenBlocks {
 public:
  // `lexemes`: an entry's lexemes joined by blanks.
  void Add(std::int64_t id, std::string_view lexemes) {
    while (!lexemes.empty()) {
      const size_t blank = lexemes.find(' ');
      const std::string_view lexeme = lexemes.substr(0, blank);
      if (!lexeme.empty())
        ids_[lexeme].push_back(id);
      lexemes = blank == std::string_view::npos ? std::string_view() : lexemes.substr(blank + 1);
    }
  }
  bool Empty() const { return ids_.empty(); }

  // The rows for COPY token_blocks(token, first_id, last_id, ids), by token.
  std::string Rows() {
    std::vector<std::pair<const std::string_view, std::vector<std::int64_t>>*> blocks;
    blocks.reserve(ids_.size());
    for (auto& block : ids_)
      blocks.push_back(&block);
    std::sort(blocks.begin(), blocks.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    BinaryCopy rows;
    for (auto* block : blocks) {
      std::vector<std::int64_t>& ids = block->second;
      std::sort(ids.begin(), ids.end());
      rows.Row(4);
      rows.Field(block->first);
      rows.Field(ids.front());
      rows.Field(ids.back());
      rows.Field(EncodeIds(ids));
    }
    return std::string(rows.Finish());
  }

 private:
  std::unordered_map<std::string_view, std::vector<std::int64_t>> ids_;
};

constexpr const char* kCopyTokenBlocks =
    "COPY token_blocks(token, first_id, last_id, ids) FROM STDIN (FORMAT binary)";

// The lexemes a keyword token stands for, as a range [Low, High) in byte
// order: the token itself, or every lexeme a word begins. Nothing when no
// such range can be written (a word ending in the last code point).
struct LexemeRange {
  std::string Low;
  std::string High;
};

std::optional<LexemeRange> RangeOf(const KeywordToken& token) {
  if (!token.Prefix)
    return LexemeRange{token.Text, token.Text + '\x01'};  // lexemes hold no control characters
  // Every text that begins with the word sorts before the word with its
  // last code point raised by one (UTF-8 sorts as its code points do).
  std::string_view text = token.Text;
  size_t last = text.size();
  while (last > 0 && (static_cast<unsigned char>(text[last - 1]) & 0xC0) == 0x80)
    --last;
  if (last == 0)
    return std::nullopt;
  --last;
  size_t end = last;
  const char32_t code = NextUtf8CodePoint(text, end);
  if (code >= 0x10FFFF || end != text.size())
    return std::nullopt;
  LexemeRange range{std::string(text), std::string(text.substr(0, last))};
  AppendUtf8(range.High, code + 1 == 0xD800 ? 0xE000 : code + 1);
  return range;
}

// An array of ids for a statement's value: {3,2,1}.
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

// An array of text for a statement's value: {"a","b"}.
std::string TextArray(const std::vector<std::string>& items) {
  std::string array = "{";
  for (const std::string& item : items) {
    if (array.size() > 1)
      array.push_back(',');
    array.push_back('"');
    for (char c : item) {
      if (c == '"' || c == '\\')
        array.push_back('\\');
      array.push_back(c);
    }
    array.push_back('"');
  }
  return array + "}";
}

Entry EntryOf(const Result& rows, int row) {
  Entry entry;
  entry.Id = rows.Int(row, 0);
  entry.Hash = HashHex(rows.Raw(row, 1));
  entry.Size = rows.Int(row, 2);
  entry.Link = rows.String(row, 3);
  entry.Name = NameOfLink(entry.Link);
  return entry;
}

// The token blocks of one range of ids, [low, $3), for each token's range
// of lexemes ($1 and $2, in turn): low is $3 less $4, or the newest id plus
// one less $4 for the newest range. A row for every block (at most $5 for a
// token), or one without ids for a token that has none there, saying
// whether it has none anywhere. (The order makes the plan one walk along
// the index, which the planner takes for dearer otherwise.)
constexpr Statement kBlocksOfTokens = {"kelvane_blocks_of_tokens", R"sql(
  WITH bound AS (
    SELECT least($3::bigint, coalesce(max(id), 0) + 1) - $4::bigint AS low FROM entries)
  SELECT bound.low, g.n, b.ids,
         b.ids IS NULL AND NOT EXISTS (
           SELECT 1 FROM token_blocks t WHERE t.token >= g.lo AND t.token < g.hi)
  FROM bound
  CROSS JOIN unnest($1::text[], $2::text[]) WITH ORDINALITY AS g(lo, hi, n)
  LEFT JOIN LATERAL (
    SELECT t.ids FROM token_blocks t
    WHERE t.token >= g.lo AND t.token < g.hi AND t.last_id >= bound.low AND t.first_id < $3
    ORDER BY t.token, t.last_id
    LIMIT $5) b ON true)sql"};

// The entries of the ids ($1) that match the keywords ($2), newest first.
constexpr Statement kEntriesOfIds = {"kelvane_entries_of_ids", R"sql(
  SELECT id, hash, size, link FROM entries
  WHERE id = ANY($1::bigint[]) AND tokens @@ $2::tsquery
  ORDER BY id DESC)sql"};

// The entries at random points ($1, shares of the id line from the oldest
// to the newest entry), each moved up to the next entry there.
constexpr Statement kLuckyEntries = {"kelvane_lucky_entries", R"sql(
  SELECT e.id, e.hash, e.size, e.link
  FROM (SELECT min(id) AS low, max(id) AS high FROM entries) bounds
  CROSS JOIN unnest($1::float8[]) AS point(share)
  CROSS JOIN LATERAL (
    SELECT * FROM entries
    WHERE id >= bounds.low + floor(point.share * (bounds.high - bounds.low + 1))::bigint
    ORDER BY id LIMIT 1) e)sql"};

class PgCatalogue final : public Catalogue {
 public:
  PgCatalogue(const std::string& uri, const PgOptions& options)
      : options_(options), pool_(uri, options) {
    Lease lease(pool_);
    Prepare(lease.Get());
  }
  ~PgCatalogue() override {
    std::lock_guard lock(mergingMutex_);
    if (merging_.valid())
      merging_.wait();
  }
  PgCatalogue(const PgCatalogue&) = delete;
  PgCatalogue& operator=(const PgCatalogue&) = delete;

  AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
    AddCounts counts;
    if (entries.empty())
      return counts;
    // The batch's own repeats are counted here; the database only sees each
    // (hash, size) once.
    Incoming incoming;
    for (const NewEntry& entry : entries) {
      std::string hash = HashBytes(entry.Hash);
      const auto sequence = static_cast<std::int64_t>(incoming.Lexemes.size());
      if (!incoming.Sequence.emplace(Key(hash, entry.Size), sequence).second)
        continue;
      incoming.Lexemes.push_back(Lexemes(entry.Name));
      incoming.Rows.Row(5);
      incoming.Rows.Field(sequence);
      incoming.Rows.Field(hash);
      incoming.Rows.Field(entry.Size);
      incoming.Rows.Field(entry.Link);
      incoming.Rows.Field(incoming.Lexemes.back());
    }
    Lease lease(pool_);
    Connection& c = lease.Get();
    if (!c.HasIncoming()) {
      c.Exec(
          "CREATE TEMP TABLE kelvane_incoming(seq bigint, hash bytea, size bigint, link bytea, "
          "tokens text) ON COMMIT DELETE ROWS");
      c.SetHasIncoming();
    }
    // Entries already there are left out before they are numbered, so a
    // second import uses up no ids. When another import adds one of the same
    // entries at the same moment, the unique index stops this batch; it is
    // then run again and finds that entry there.
    for (int attempt = 1;; ++attempt) {
      try {
        counts.Added = InsertBatch(c, incoming);
        break;
      } catch (const PgFailure& failure) {
        if (!failure.Duplicate() || attempt == 10)
          throw;
        c.Exec("ROLLBACK");
      }
    }
    counts.Present = static_cast<std::int64_t>(entries.size()) - counts.Added;
    if (counts.Added > 0) {
      RefreshStatistics(c, counts.Added);
      MergeSoon();
    }
    return counts;
  }

  std::int64_t Remove(std::string_view hash) override {
    const auto normal = NormalHash(hash);
    if (!normal)
      return 0;
    Lease lease(pool_);
    return lease.Get().Exec("DELETE FROM entries WHERE hash = $1", {Bytes(HashBytes(*normal))})
        .Affected();
  }

  std::vector<Entry> Search(std::string_view keywords, std::int64_t offset,
                            std::int64_t max) override {
    const auto tokens = KeywordTokens(keywords);
    const auto query = QueryOf(tokens);
    if (!query || max <= 0)
      return {};
    offset = std::max<std::int64_t>(0, offset);
    return Reading(kQuick, [&](Connection& c) {
      if (auto entries = SearchByBlocks(c, tokens, *query, offset, max))
        return std::move(*entries);
      return SearchByWalk(c, tokens.size() > 1, *query, offset, max);
    });
  }

  std::int64_t CountMatches(std::string_view keywords) override {
    const auto query = QueryOf(KeywordTokens(keywords));
    if (!query)
      return 0;
    return Reading(kUsual, [&](Connection& c) {
      return c.Exec("SELECT count(*) FROM entries WHERE tokens @@ $1::tsquery", {Text(*query)})
          .Int(0, 0);
    });
  }

  std::vector<Entry> Lucky(std::int64_t max) override {
    max = std::min<std::int64_t>(max, 1000);
    if (max <= 0)
      return {};
    return Reading(kQuick, [&](Connection& c) {
      // Random points on the id line, each moved up to the next entry there:
      // a few index probes in one statement, whatever the size of the table.
      // Points that land on the same entry are taken once; when too many do
      // (a small table, many removed entries), a second round probes more.
      std::vector<Entry> entries;
      std::unordered_set<std::int64_t> taken;
      thread_local std::mt19937_64 random{std::random_device{}()};
      std::uniform_real_distribution<double> share(0.0, 1.0);
      for (const std::int64_t points : {max + max / 10 + 2, max * 3}) {
        std::string shares = "{";
        for (std::int64_t i = 0; i < points; ++i) {
          if (i > 0)
            shares.push_back(',');
          char text[32];
          std::snprintf(text, sizeof text, "%.17g", share(random));
          shares += text;
        }
        shares.push_back('}');
        const Result rows = c.Run(kLuckyEntries, {Text(shares)});
        for (int row = 0; row < rows.Rows() && std::ssize(entries) < max; ++row) {
          Entry entry = EntryOf(rows, row);
          if (taken.insert(entry.Id).second)
            entries.push_back(std::move(entry));
        }
        if (std::ssize(entries) >= max)
          break;
      }
      return entries;
    });
  }

  std::optional<Entry> ById(std::int64_t id) override {
    return Reading(kQuick, [&](Connection& c) -> std::optional<Entry> {
      const Result rows =
          c.Exec("SELECT id, hash, size, link FROM entries WHERE id = $1", {Int(id)});
      if (rows.Rows() == 0)
        return std::nullopt;
      return EntryOf(rows, 0);
    });
  }

  CatalogueStats Stats() override {
    return Reading(kUsual, [&](Connection& c) {
      CatalogueStats stats;
      c.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      const Result totals = c.Exec("SELECT count(*), coalesce(sum(size), 0)::bigint FROM entries");
      stats.Entries = totals.Int(0, 0);
      stats.TotalSize = totals.Int(0, 1);
      const Result days = c.Exec("SELECT day, count FROM searches ORDER BY day");
      for (int row = 0; row < days.Rows(); ++row)
        stats.SearchesPerDay.push_back(DayCount{days.String(row, 0), days.Int(row, 1)});
      const Result reports =
          c.Exec("SELECT day, app, count FROM usage_reports ORDER BY day, app");
      for (int row = 0; row < reports.Rows(); ++row)
        stats.UsageReportsPerDay.push_back(
            DayAppCount{reports.String(row, 0), reports.String(row, 1), reports.Int(row, 2)});
      c.Exec("COMMIT");
      return stats;
    });
  }

  void Export(const std::function<void(const Entry&)>& each) override {
    Lease lease(pool_);
    Connection& c = lease.Get();
    // A cursor read in steps: each step is bounded in time, the whole
    // catalogue never sits in memory.
    c.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    c.Exec("DECLARE kelvane_export NO SCROLL CURSOR FOR "
           "SELECT id, hash, size, link FROM entries ORDER BY id");
    while (true) {
      const Result rows = c.Exec("FETCH 5000 FROM kelvane_export");
      for (int row = 0; row < rows.Rows(); ++row)
        each(EntryOf(rows, row));
      if (rows.Rows() == 0)
        break;
    }
    c.Exec("COMMIT");
  }

  void CountSearches(std::string_view day, std::int64_t count) override {
    Lease lease(pool_);
    lease.Get().Exec(
        "INSERT INTO searches(day, count) VALUES($1, $2) "
        "ON CONFLICT(day) DO UPDATE SET count = searches.count + excluded.count",
        {Text(day), Int(count)});
  }

  void CountUsageReports(std::string_view day, std::string_view appName,
                         std::int64_t count) override {
    Lease lease(pool_);
    // A new name while the day has fewer than $4 names, else $5 (see
    // Catalogue.h).
    lease.Get().Exec(
        "INSERT INTO usage_reports(day, app, count) "
        "SELECT $1::text, CASE WHEN EXISTS(SELECT 1 FROM usage_reports "
        "  WHERE day = $1::text AND app = $2::bytea) "
        "  OR (SELECT count(*) FROM usage_reports WHERE day = $1::text AND app <> $5::bytea) "
        "  < $4::bigint THEN $2::bytea ELSE $5::bytea END, $3::bigint "
        "ON CONFLICT(day, app) DO UPDATE SET count = usage_reports.count + excluded.count",
        {Text(day), Bytes(appName), Int(count), Int(kMaxAppsPerDay), Bytes(kOtherApps)});
  }

 private:
  // Lends a connection of the pool to one call.
  class Lease {
   public:
    explicit Lease(Pool& pool, bool quick = kUsual) : pool_(pool), connection_(pool.Acquire()) {
      try {
        connection_->UseQuickTimeout(quick);
      } catch (...) {
        pool_.Release(std::move(connection_));
        throw;
      }
    }
    ~Lease() { pool_.Release(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& Get() { return *connection_; }

   private:
    Pool& pool_;
    std::unique_ptr<Connection> connection_;
  };

  // Runs a call that only reads. One that met a broken connection (the
  // database restarted since the connection was made) is tried once more on
  // a new one; if the database is still away, that one fails at once. A
  // quick call that ran out of its short time is tried once with the usual.
  template <typename Call>
  std::invoke_result_t<Call, Connection&> Reading(bool quick, Call call) {
    for (int attempt = 0;; ++attempt) {
      try {
        Lease lease(pool_, quick);
        return call(lease.Get());
      } catch (const PgFailure& failure) {
        if (attempt > 0 || !(failure.Broken() || (quick && failure.TimedOut())))
          throw;
        quick = kUsual;  // a quick call that ran out of time gets the usual time
      }
    }
  }

  // A keyword search through the token blocks. For a range of the newest
  // ids, the ids that hold each token are read and intersected; the entries
  // of the newest ids left are read, the keywords tried on them once more
  // (which also drops the ids of removed entries); then the range moves on
  // to older ids, wider by how many hits it held, until the page is full.
  // A token too common or too wide (a short word that begins many others)
  // to gather is left to that last try, and so is, after the first range,
  // a token much more common there than the rarest one. When no token can
  // be gathered, nothing is given and the caller walks the entries instead.
  std::optional<std::vector<Entry>> SearchByBlocks(Connection& c,
                                                   const std::vector<KeywordToken>& tokens,
                                                   const std::string& query, std::int64_t offset,
                                                   std::int64_t max) const {
    struct Group {
      LexemeRange Range;
      bool Gathered = true;  // read from the blocks, or left to the last try
      std::int64_t Blocks = 0;
      std::vector<std::int64_t> Ids;  // ascending
    };
    std::vector<Group> groups;
    for (const KeywordToken& token : tokens) {
      if (const auto range = RangeOf(token)) {
        groups.emplace_back();
        groups.back().Range = *range;
      }
    }
    const std::int64_t want = offset + max;
    std::vector<Entry> found;
    std::int64_t high = std::numeric_limits<std::int64_t>::max();  // ids below are left
    const std::int64_t first = std::clamp<std::int64_t>(options_.FirstSearchSpan, 1, kWidestSpan);
    std::int64_t span = want / 100 >= kWidestSpan / first
                            ? kWidestSpan
                            : std::max<std::int64_t>(1, want / 100) * first;
    for (bool firstRange = true;; firstRange = false) {
      std::vector<Group*> asked;
      std::vector<std::string> lows;
      std::vector<std::string> highs;
      for (Group& group : groups) {
        if (!group.Gathered)
          continue;
        asked.push_back(&group);
        lows.push_back(group.Range.Low);
        highs.push_back(group.Range.High);
        group.Blocks = 0;
        group.Ids.clear();
      }
      if (asked.empty())
        return std::nullopt;
      const Result rows = c.Run(kBlocksOfTokens, {Text(TextArray(lows)), Text(TextArray(highs)),
                                                  Int(high), Int(span), Int(kMostBlocks + 1)});
      if (rows.Rows() == 0)
        throw PgFailure("the database gave no answer to a token search", false);
      const std::int64_t low = rows.Int(0, 0);
      for (int row = 0; row < rows.Rows(); ++row) {
        const std::int64_t n = rows.Int(row, 1);
        if (n < 1 || n > std::ssize(asked))
          throw PgFailure("the database answered a token search with a token it was not asked",
                          false);
        Group& group = *asked[static_cast<size_t>(n - 1)];
        if (rows.IsNull(row, 2)) {
          if (rows.Raw(row, 3) == std::string_view("\1", 1))
            return std::vector<Entry>();  // a token no entry holds
          continue;
        }
        ++group.Blocks;
        if (!DecodeIds(rows.Raw(row, 2), low, high, group.Ids))
          throw PgFailure("a token block of the catalogue is damaged", false);
      }
      // The ids that hold every token gathered whole in this range.
      std::vector<Group*> whole;
      for (Group* group : asked) {
        if (group->Blocks > kMostBlocks || std::ssize(group->Ids) > kMostIds) {
          group->Gathered = false;
          continue;
        }
        // A word's blocks come token by token, each token's in order.
        if (!std::is_sorted(group->Ids.begin(), group->Ids.end()))
          std::sort(group->Ids.begin(), group->Ids.end());
        group->Ids.erase(std::unique(group->Ids.begin(), group->Ids.end()), group->Ids.end());
        whole.push_back(group);
      }
      if (whole.empty())
        return std::nullopt;  // every token too common: the walk does better
      std::sort(whole.begin(), whole.end(),
                [](const Group* a, const Group* b) { return a->Ids.size() < b->Ids.size(); });
      if (firstRange) {
        const std::int64_t rarest = std::ssize(whole.front()->Ids);
        for (Group* group : whole) {
          if (std::ssize(group->Ids) > 8 * std::max<std::int64_t>(rarest, 16))
            group->Gathered = false;
        }
      }
      std::vector<std::int64_t> candidates = std::move(whole.front()->Ids);
      for (auto group = whole.begin() + 1; group != whole.end() && !candidates.empty(); ++group) {
        std::vector<std::int64_t> both;
        std::set_intersection(candidates.begin(), candidates.end(), (*group)->Ids.begin(),
                              (*group)->Ids.end(), std::back_inserter(both));
        candidates = std::move(both);
      }
      // Their entries, newest first, in steps: the first as many as the page
      // still needs.
      const size_t before = found.size();
      auto next = candidates.rbegin();
      for (auto step = want - std::ssize(found);
           std::ssize(found) < want && next != candidates.rend(); step *= 2) {
        const auto end = next + std::min<std::ptrdiff_t>(step, candidates.rend() - next);
        const std::string ids = IdArray(next, end);
        next = end;
        const Result entries = c.Run(kEntriesOfIds, {Text(ids), Text(query)});
        for (int row = 0; row < entries.Rows(); ++row)
          found.push_back(EntryOf(entries, row));
      }
      if (std::ssize(found) >= want || low <= 1)
        break;
      // The next range: as wide again as the hits so far say the page
      // needs, with some to spare.
      const auto hits = static_cast<std::int64_t>(found.size() - before);
      const std::int64_t needed = want - std::ssize(found);
      const std::int64_t factor =
          hits == 0 ? 64
                    : std::clamp<std::int64_t>((3 * needed + 2 * hits - 1) / (2 * hits), 2, 64);
      high = low;
      span = std::min(span * factor, kWidestSpan);
    }
    if (std::ssize(found) <= offset)
      return std::vector<Entry>();
    found.erase(found.begin(), found.begin() + offset);
    if (std::ssize(found) > max)
      found.resize(static_cast<size_t>(max));
    return found;
  }

  // A keyword search along the newest entries (the id index) or from the
  // token index, as the planner sees fit: for keywords whose every token is
  // too common to gather from the token blocks.
  static std::vector<Entry> SearchByWalk(Connection& c, bool several, const std::string& query,
                                         std::int64_t offset, std::int64_t max) {
    const std::vector<Param> params = {Text(query), Int(max), Int(offset)};
    constexpr const char* kSearch =
        "SELECT id, hash, size, link FROM entries WHERE tokens @@ $1::tsquery "
        "ORDER BY id DESC LIMIT $2 OFFSET $3";
    // Several tokens: the planner takes them for independent, but the words
    // of a title come together ("ubuntu desktop"), so it expects few hits,
    // collects them all from the token index and sorts them. The newest
    // entries are looked at first: when they alone fill the page, it is the
    // page (every entry outside them is older).
    const std::int64_t window = std::clamp<std::int64_t>((offset + max) * 20, 1000, 20000);
    constexpr const char* kNewest =
        "SELECT id, hash, size, link FROM "
        "(SELECT id, hash, size, link, tokens FROM entries ORDER BY id DESC LIMIT $4) newest "
        "WHERE tokens @@ $1::tsquery ORDER BY id DESC LIMIT $2 OFFSET $3";
    // A window that held some hits but too few tells how far back the
    // page reaches: one wider window, if that stays a small part of the
    // table; otherwise the token index.
    for (std::int64_t newest = window; several && newest > 0;) {
      const Result rows = c.Exec(kNewest, {Text(query), Int(offset + max), Int(0), Int(newest)});
      if (rows.Rows() == offset + max) {
        std::vector<Entry> entries;
        for (int row = static_cast<int>(offset); row < rows.Rows(); ++row)
          entries.push_back(EntryOf(rows, row));
        return entries;
      }
      const std::int64_t wider =
          rows.Rows() == 0 || newest != window ? 0 : newest * 3 / 2 * (offset + max) / rows.Rows();
      newest = wider <= kWidestWindow ? wider : 0;
    }
    // The planner walks the id index backwards for keywords it expects to
    // be common, and collects the hits from the token index for rare ones.
    // Words that are common alone but (almost) never together fool it into
    // walking the whole table: such a search gets a short time, and is then
    // run once more from the token index.
    std::optional<Result> rows;
    try {
      rows.emplace(c.Exec(kSearch, params));
    } catch (const PgFailure& failure) {
      if (!failure.TimedOut())
        throw;
      c.UseQuickTimeout(false);
      c.Script("BEGIN READ ONLY; SET LOCAL enable_indexscan = off; "
               "SET LOCAL enable_seqscan = off");
      rows.emplace(c.Exec(kSearch, params));
      c.Exec("COMMIT");
    }
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(rows->Rows()));
    for (int row = 0; row < rows->Rows(); ++row)
      entries.push_back(EntryOf(*rows, row));
    return entries;
  }

  // A batch as it goes to the database: its rows for COPY, and each row's
  // lexemes and (hash, size) key by its number in the batch.
  struct Incoming {
    BinaryCopy Rows;
    std::vector<std::string> Lexemes;
    std::unordered_map<std::string, std::int64_t> Sequence;
  };
  static std::string Key(std::string_view hash, std::int64_t size) {
    return std::string(hash) + std::to_string(size);
  }

  // Adds the batch's new entries and their token blocks in one transaction;
  // gives how many were new.
  static std::int64_t InsertBatch(Connection& c, Incoming& incoming) {
    c.Exec("BEGIN");
    LongWait wait(c);
    // Each incoming link is looked up in the unique index: a hash join would
    // read the whole table for every batch.
    c.Script("SET LOCAL enable_hashjoin = off; SET LOCAL enable_mergejoin = off; "
             "SET LOCAL work_mem = '64MB'");
    c.Exec("COPY kelvane_incoming FROM STDIN (FORMAT binary)");
    c.CopyIn(incoming.Rows.Finish());
    const Result added = c.Exec(R"sql(
      INSERT INTO entries(hash, size, link, tokens)
      SELECT i.hash, i.size, i.link, array_to_tsvector(string_to_array(i.tokens, ' '))
      FROM kelvane_incoming i
      WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.hash = i.hash AND e.size = i.size)
      ORDER BY i.seq
      RETURNING id, hash, size)sql");
    TokenBlocks blocks;
    for (int row = 0; row < added.Rows(); ++row) {
      const auto found = incoming.Sequence.find(Key(added.Raw(row, 1), added.Int(row, 2)));
      if (found == incoming.Sequence.end())
        throw PgFailure("the database added an entry that was not sent", false);
      blocks.Add(added.Int(row, 0), incoming.Lexemes[static_cast<size_t>(found->second)]);
    }
    if (!blocks.Empty()) {
      c.Exec(kCopyTokenBlocks);
      c.CopyIn(blocks.Rows());
    }
    c.Exec("COMMIT");
    return added.Rows();
  }

  // New rows wait in the token index's pending list, which every search
  // through that index reads from end to end; merged into the index right
  // after the batch, they cost a search nothing (and the planner sees the
  // index as cheap again). The merge runs on a connection of its own while
  // the caller goes on (an import inserts its next batch meanwhile), one
  // merge at a time.
  void MergeSoon() {
    std::lock_guard lock(mergingMutex_);
    if (merging_.valid())
      merging_.wait();
    merging_ = std::async(std::launch::async, [this] {
      try {
        Lease lease(pool_);
        Connection& c = lease.Get();
        c.Exec("BEGIN");
        LongWait wait(c);
        c.Exec("SELECT gin_clean_pending_list('entries_by_token'::regclass)");
        c.Exec("COMMIT");
      } catch (const CatalogueError&) {
        // The batch is in; the server's autovacuum merges them later.
      }
    });
  }

  // For the searches that walk (and for counts), the planner chooses between
  // the id index and the token index by how common it expects the keywords
  // to be: after a large import it is told
  // again (the server's own autovacuum does so too, but only a while later):
  // after the first batch, then each time the table has doubled.
  void RefreshStatistics(Connection& c, std::int64_t added) {
    if (added <= 0)
      return;
    {
      std::lock_guard lock(statisticsMutex_);
      addedSinceStatistics_ += added;
      if (addedSinceStatistics_ < kStatisticsStep)
        return;
    }
    const std::int64_t known =
        c.Exec("SELECT reltuples::bigint FROM pg_class WHERE oid = 'entries'::regclass").Int(0, 0);
    {
      std::lock_guard lock(statisticsMutex_);
      if (addedSinceStatistics_ < std::max(kStatisticsStep, known))  // -1: never yet
        return;
      addedSinceStatistics_ = 0;
    }
    try {
      c.Exec("BEGIN");
      LongWait wait(c);
      c.Exec("ANALYZE entries");
      c.Exec("COMMIT");
    } catch (const PgFailure&) {
      // The batch is in; the server's autovacuum will tell the planner.
    }
  }

  // Checks the database and creates the layout on first use. A database of
  // a newer layout, or one holding tables of the catalogue's names without
  // being a catalogue, is refused and left as it is.
  static void Prepare(Connection& c) {
    const Result encoding = c.Exec("SELECT current_setting('server_encoding')");
    const std::string name = encoding.String(0, 0);
    if (name != "UTF8" && name != "SQL_ASCII")
      throw CatalogueRefused("the database's encoding is " + name + "; the catalogue needs UTF8");
    c.Exec("BEGIN");
    // A server that starts while another brings the layout up to date waits
    // for it.
    LongWait wait(c);
    c.Exec(kLayoutLock);
    const Result tables = c.Exec(
        "SELECT to_regclass('kelvane_layout') IS NOT NULL, "
        "to_regclass('entries') IS NOT NULL OR to_regclass('searches') IS NOT NULL OR "
        "to_regclass('usage_reports') IS NOT NULL OR to_regclass('token_blocks') IS NOT NULL");
    if (tables.Raw(0, 0) == std::string_view("\1", 1)) {
      const Result version = c.Exec("SELECT max(version) FROM kelvane_layout");
      if (version.IsNull(0, 0))
        throw CatalogueRefused("the database's catalogue layout carries no version");
      const std::int64_t found = version.Int(0, 0);
      if (found > kPgLayoutVersion) {
        throw CatalogueRefused("the database has catalogue layout version " +
                               std::to_string(found) + ", newer than this program's " +
                               std::to_string(kPgLayoutVersion) + "; use a newer kelvane-server");
      }
      if (found < kPgLayoutVersion)
        AddTokenBlocks(c);
      c.Exec("COMMIT");
      return;
    }
    if (tables.Raw(0, 1) == std::string_view("\1", 1))
      throw CatalogueRefused(
          "the database holds tables named entries, searches, usage_reports or token_blocks but "
          "no Kelvane catalogue");
    c.Script(kSchema);
    c.Script(kTokenBlocksSchema);
    c.Exec("INSERT INTO kelvane_layout(version) VALUES($1)", {Int(kPgLayoutVersion)});
    c.Exec("COMMIT");
  }

  // Brings a catalogue of layout 1, which had no token blocks, up to date:
  // writes the blocks of the entries there, a step of them at a time, while
  // imports wait (searches go on).
  static void AddTokenBlocks(Connection& c) {
    c.Exec("LOCK TABLE entries IN SHARE MODE");
    c.Script(kTokenBlocksSchema);
    c.Exec("DECLARE kelvane_tokens NO SCROLL CURSOR FOR "
           "SELECT id, array_to_string(tsvector_to_array(tokens), ' ') FROM entries ORDER BY id");
    while (true) {
      const Result rows = c.Exec("FETCH 20000 FROM kelvane_tokens");
      if (rows.Rows() == 0)
        break;
      TokenBlocks blocks;
      for (int row = 0; row < rows.Rows(); ++row)
        blocks.Add(rows.Int(row, 0), rows.Raw(row, 1));
      if (!blocks.Empty()) {
        c.Exec(kCopyTokenBlocks);
        c.CopyIn(blocks.Rows());
      }
    }
    c.Exec("CLOSE kelvane_tokens");
    c.Exec("UPDATE kelvane_layout SET version = $1", {Int(kPgLayoutVersion)});
  }

  static constexpr std::int64_t kStatisticsStep = 1000;
  static constexpr bool kQuick = true;
  static constexpr bool kUsual = false;

  const PgOptions options_;
  Pool pool_;
  std::mutex mergingMutex_;
  std::future<void> merging_;  // the merge of the token index's pending list
  std::mutex statisticsMutex_;
  std::int64_t addedSinceStatistics_ = 0;
};

}  // namespace

bool IsPgCatalogueName(std::string_view where) {
  return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::unique_ptr<Catalogue> OpenPgCatalogue(const std::string& uri, const PgOptions& options) {
  return std::make_unique<PgCatalogue>(uri, options);
}

}  // namespace kelvane::server
