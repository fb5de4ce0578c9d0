#include "server/postgres/PgCatalogue.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "server/Ed2kLinks.h"
#include "server/Keywords.h"

namespace kelvane::server {
namespace {

using Clock = std::chrono::steady_clock;

// The longest lexeme a tsvector or tsquery holds. Names are at most 1,024
// bytes, so no token of a kept name comes near it.
constexpr size_t kMaxLexemeBytes = 2046;

// Held (as a transaction lock) while the layout is looked at or written, so
// that servers starting at once over a new database create it once.
constexpr const char* kLayoutLock = "SELECT pg_advisory_xact_lock(5425712066098169411)";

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

// A value bound to a statement: text, or raw bytes (binary, for bytea).
struct Param {
  std::string Value;
  bool Binary = false;
};
Param Text(std::string_view text) { return Param{std::string(text), false}; }
Param Bytes(std::string_view bytes) { return Param{std::string(bytes), true}; }
Param Int(std::int64_t value) { return Param{std::to_string(value), false}; }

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
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& param : params) {
      values.push_back(param.Value.data());
      lengths.push_back(static_cast<int>(param.Value.size()));
      formats.push_back(param.Binary ? 1 : 0);
    }
    if (!PQsendQueryParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(),
                           lengths.data(), formats.data(), 1))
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

  const PgOptions options_;
  PGconn* conn_ = nullptr;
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

// The keywords' tokens, or nothing when they cannot match any name (no
// token, or one longer than any name's).
std::optional<std::string> QueryOf(std::string_view keywords) {
  const auto tokens = KeywordTokens(keywords);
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
  std::string_view Finish() {
    Be(-1, 2);
    return data_;
  }

 private:
  void Be(std::int64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      data_.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  }
  std::string data_;
};

Entry EntryOf(const Result& rows, int row) {
  Entry entry;
  entry.Id = rows.Int(row, 0);
  entry.Hash = HashHex(rows.Raw(row, 1));
  entry.Size = rows.Int(row, 2);
  entry.Link = rows.String(row, 3);
  entry.Name = NameOfLink(entry.Link);
  return entry;
}

class PgCatalogue final : public Catalogue {
 public:
  PgCatalogue(const std::string& uri, const PgOptions& options) : pool_(uri, options) {
    Lease lease(pool_);
    Prepare(lease.Get());
  }

  AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
    AddCounts counts;
    if (entries.empty())
      return counts;
    // The batch's own repeats are counted here; the database only sees each
    // (hash, size) once.
    BinaryCopy rows;
    std::unordered_set<std::string> keys;
    std::int64_t sequence = 0;
    for (const NewEntry& entry : entries) {
      std::string hash = HashBytes(entry.Hash);
      if (!keys.insert(hash + std::to_string(entry.Size)).second)
        continue;
      rows.Row(5);
      rows.Field(sequence++);
      rows.Field(hash);
      rows.Field(entry.Size);
      rows.Field(entry.Link);
      rows.Field(Lexemes(entry.Name));
    }
    const std::string_view data = rows.Finish();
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
        counts.Added = InsertBatch(c, data);
        break;
      } catch (const PgFailure& failure) {
        if (!failure.Duplicate() || attempt == 10)
          throw;
        c.Exec("ROLLBACK");
      }
    }
    counts.Present = static_cast<std::int64_t>(entries.size()) - counts.Added;
    if (counts.Added > 0) {
      MergePendingTokens(c);
      RefreshStatistics(c, counts.Added);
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
    const auto query = QueryOf(keywords);
    if (!query || max <= 0)
      return {};
    offset = std::max<std::int64_t>(0, offset);
    const std::vector<Param> params = {Text(*query), Int(max), Int(offset)};
    constexpr const char* kSearch =
        "SELECT id, hash, size, link FROM entries WHERE tokens @@ $1::tsquery "
        "ORDER BY id DESC LIMIT $2 OFFSET $3";
    // Several tokens: the planner takes them for independent, but the words
    // of a title come together ("ubuntu desktop"), so it expects few hits,
    // collects them all from the token index and sorts them. The newest
    // entries are looked at first: when they alone fill the page, it is the
    // page (every entry outside them is older).
    const bool several = KeywordTokens(keywords).size() > 1;
    const std::int64_t window = std::clamp<std::int64_t>((offset + max) * 20, 1000, 20000);
    constexpr const char* kNewest =
        "SELECT id, hash, size, link FROM "
        "(SELECT id, hash, size, link, tokens FROM entries ORDER BY id DESC LIMIT $4) newest "
        "WHERE tokens @@ $1::tsquery ORDER BY id DESC LIMIT $2 OFFSET $3";
    return Reading(kQuick, [&](Connection& c) {
      // A window that held some hits but too few tells how far back the
      // page reaches: one wider window, if that stays a small part of the
      // table; otherwise the token index.
      for (std::int64_t newest = window; several && newest > 0;) {
        const Result rows = c.Exec(kNewest, {Text(*query), Int(offset + max), Int(0), Int(newest)});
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
    });
  }

  std::int64_t CountMatches(std::string_view keywords) override {
    const auto query = QueryOf(keywords);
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
      for (const std::int64_t points : {max + max / 2 + 4, max * 3}) {
        std::string shares = "{";
        for (std::int64_t i = 0; i < points; ++i) {
          if (i > 0)
            shares.push_back(',');
          char text[32];
          std::snprintf(text, sizeof text, "%.17g", share(random));
          shares += text;
        }
        shares.push_back('}');
        const Result rows = c.Exec(R"sql(
          SELECT e.id, e.hash, e.size, e.link
          FROM (SELECT min(id) AS low, max(id) AS high FROM entries) bounds
          CROSS JOIN unnest($1::float8[]) AS point(share)
          CROSS JOIN LATERAL (
            SELECT * FROM entries
            WHERE id >= bounds.low + floor(point.share * (bounds.high - bounds.low + 1))::bigint
            ORDER BY id LIMIT 1) e)sql",
                                   {Text(shares)});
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
    lease.Get().Exec(
        "INSERT INTO usage_reports(day, app, count) VALUES($1, $2, $3) "
        "ON CONFLICT(day, app) DO UPDATE SET count = usage_reports.count + excluded.count",
        {Text(day), Bytes(appName), Int(count)});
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

  // Adds the rows (COPY binary format) in one transaction; gives how many
  // were new.
  static std::int64_t InsertBatch(Connection& c, std::string_view rows) {
    c.Exec("BEGIN");
    LongWait wait(c);
    // Each incoming link is looked up in the unique index: a hash join would
    // read the whole table for every batch.
    c.Script("SET LOCAL enable_hashjoin = off; SET LOCAL enable_mergejoin = off; "
             "SET LOCAL work_mem = '64MB'");
    c.Exec("COPY kelvane_incoming FROM STDIN (FORMAT binary)");
    c.CopyIn(rows);
    const std::int64_t added = c.Exec(R"sql(
      INSERT INTO entries(hash, size, link, tokens)
      SELECT i.hash, i.size, i.link, array_to_tsvector(string_to_array(i.tokens, ' '))
      FROM kelvane_incoming i
      WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.hash = i.hash AND e.size = i.size)
      ORDER BY i.seq)sql").Affected();
    c.Exec("COMMIT");
    return added;
  }

  // New rows wait in the token index's pending list, which every search
  // reads through from end to end; merged into the index right after the
  // batch, they cost a search nothing (and the planner sees the index as
  // cheap again).
  static void MergePendingTokens(Connection& c) {
    try {
      c.Exec("BEGIN");
      LongWait wait(c);
      c.Exec("SELECT gin_clean_pending_list('entries_by_token'::regclass)");
      c.Exec("COMMIT");
    } catch (const PgFailure&) {
      // The batch is in; the server's autovacuum merges them later.
    }
  }

  // The planner chooses between the id index and the token index by how
  // common it expects the keywords to be: after a large import it is told
  // again (the server's own autovacuum does so too, but only a while later):
  // after the first batch, then each time the table has grown by half.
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
      if (addedSinceStatistics_ < std::max(kStatisticsStep, known / 2))  // -1: never yet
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
    c.Exec(kLayoutLock);
    const Result tables = c.Exec(
        "SELECT to_regclass('kelvane_layout') IS NOT NULL, "
        "to_regclass('entries') IS NOT NULL OR to_regclass('searches') IS NOT NULL OR "
        "to_regclass('usage_reports') IS NOT NULL");
    if (tables.Raw(0, 0) == std::string_view("\1", 1)) {
      const Result version = c.Exec("SELECT max(version) FROM kelvane_layout");
      if (version.IsNull(0, 0))
        throw CatalogueRefused("the database's catalogue layout carries no version");
      const std::int64_t found = version.Int(0, 0);
      if (found > kLayoutVersion) {
        throw CatalogueRefused("the database has catalogue layout version " +
                               std::to_string(found) + ", newer than this program's " +
                               std::to_string(kLayoutVersion) + "; use a newer kelvane-server");
      }
      c.Exec("COMMIT");
      return;
    }
    if (tables.Raw(0, 1) == std::string_view("\1", 1))
      throw CatalogueRefused(
          "the database holds tables named entries, searches or usage_reports but no Kelvane "
          "catalogue");
    c.Script(kSchema);
    c.Exec("INSERT INTO kelvane_layout(version) VALUES($1)", {Int(kLayoutVersion)});
    c.Exec("COMMIT");
  }

  static constexpr std::int64_t kStatisticsStep = 1000;
  static constexpr bool kQuick = true;
  static constexpr bool kUsual = false;

  Pool pool_;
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
