#include "server/postgres/PgConnection.h"

#include <poll.h>

#include <cerrno>

namespace kelvane::server::pg {
namespace {

using Clock = std::chrono::steady_clock;

// How much longer than the server's bound on a statement this side waits
// for its answer: the server cancels first and says so (a timeout that can
// be told apart), unless it is gone.
constexpr std::chrono::seconds kAnswerGrace{5};

std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "unknown database error" : text;
}

std::string Milliseconds(std::chrono::seconds time) {
  return std::to_string(time.count() * 1000);
}

// The values of a statement as libpq takes them.
struct Bound {
  explicit Bound(const std::vector<Param>& params) {
    for (const Param& param : params) {
      Values.push_back(param.Value.data());
      Lengths.push_back(static_cast<int>(param.Value.size()));
      Formats.push_back(param.Binary ? 1 : 0);
    }
  }
  int Count() const { return static_cast<int>(Values.size()); }
  std::vector<const char*> Values;
  std::vector<int> Lengths;
  std::vector<int> Formats;
};

constexpr int kBinaryResults = 1;

}  // namespace

std::string_view Result::Raw(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column),
          static_cast<size_t>(PQgetlength(result_.get(), row, column))};
}

std::int64_t Result::Int(int row, int column) const {
  std::int64_t value = 0;
  const auto raw = Raw(row, column);
  for (unsigned char byte : raw)
    value = static_cast<std::int64_t>((static_cast<std::uint64_t>(value) << 8) | byte);
  if (raw.size() < 8 && !raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80))
    value -= std::int64_t{1} << (8 * raw.size());
  return value;
}

bool Result::Bool(int row, int column) const {
  const auto raw = Raw(row, column);
  return raw.size() == 1 && raw[0] != 0;
}

std::int64_t Result::Affected() const {
  const char* count = PQcmdTuples(result_.get());
  return count && *count ? std::stoll(count) : 0;
}

Connection::Connection(const std::string& uri, const PgOptions& options) : options_(options) {
  const std::string connectTimeout = std::to_string(options.ConnectTimeout.count());
  // The URI comes after the defaults so that it may change them; the
  // encoding comes after the URI: tokens and queries are UTF-8. Keepalives
  // and the TCP user timeout find a peer that vanished without a word.
  const char* keys[] = {"connect_timeout",  "keepalives",
                        "keepalives_idle",  "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout",
                        "application_name", "dbname",
                        "client_encoding",  nullptr};
  const char* values[] = {connectTimeout.c_str(), "1",         "30",   "10",   "3", "60000",
                          "kelvane-server",       uri.c_str(), "UTF8", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_)
    throw PgFailure("cannot connect to the database: out of memory", true);
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = Trimmed(PQerrorMessage(conn_));
    Close();
    throw PgFailure("cannot connect to the database: " + message, true);
  }
  // A whole-table scan never helps the catalogue's statements, yet the
  // planner, which takes matching a tsvector for cheap, picks one for rare
  // keywords in small tables: the token index does it faster. A transaction
  // left idle (a caller that died inside one) is ended by the server after
  // the longest time a batch may take.
  try {
    Exec(
        "SELECT set_config('statement_timeout', $1, false), "
        "set_config('idle_in_transaction_session_timeout', $2, false), "
        "set_config('enable_seqscan', 'off', false)",
        {Text(Milliseconds(options.StatementTimeout)),
         Text(Milliseconds(options.BatchTimeout + std::chrono::seconds(60)))});
  } catch (...) {
    Close();
    throw;
  }
}

Connection::~Connection() {
  Close();
}

void Connection::Close() {
  if (conn_)
    PQfinish(conn_);
  conn_ = nullptr;
}

void Connection::UseTimeout(Timeout timeout) {
  if (timeout == timeout_)
    return;
  const std::string ms = timeout == Timeout::Quick ? std::to_string(kQuickStatementMs)
                                                   : Milliseconds(options_.StatementTimeout);
  Exec("SELECT set_config('statement_timeout', $1, false)", {Text(ms)});
  timeout_ = timeout;
}

Result Connection::Exec(const char* sql, const std::vector<Param>& params) {
  const Bound bound(params);
  if (!PQsendQueryParams(conn_, sql, bound.Count(), nullptr, bound.Values.data(),
                         bound.Lengths.data(), bound.Formats.data(), kBinaryResults))
    Fail();
  return Collect();
}

Result Connection::Run(const Statement& statement, const std::vector<Param>& params) {
  if (!prepared_.contains(statement.Name)) {
    if (!PQsendPrepare(conn_, statement.Name, statement.Sql, static_cast<int>(params.size()),
                       nullptr))
      Fail();
    Collect();
    prepared_.insert(statement.Name);
  }
  const Bound bound(params);
  if (!PQsendQueryPrepared(conn_, statement.Name, bound.Count(), bound.Values.data(),
                           bound.Lengths.data(), bound.Formats.data(), kBinaryResults))
    Fail();
  return Collect();
}

void Connection::Script(const char* sql) {
  if (!PQsendQuery(conn_, sql))
    Fail();
  Collect();
}

Result Connection::CopyIn(std::string_view data) {
  if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(conn_, nullptr) != 1)
    Fail();
  return Collect();
}

bool Connection::Reusable() {
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
    return false;
  pollfd ready{PQsocket(conn_), POLLIN, 0};
  if (poll(&ready, 1, 0) != 0)
    return false;
  return PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool Connection::Settle() {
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

void Connection::AllowLong() {
  Exec("SELECT set_config('statement_timeout', $1, true)",
       {Text(Milliseconds(options_.BatchTimeout))});
  wait_ = options_.BatchTimeout;
}

void Connection::Fail() {
  const bool broken = PQstatus(conn_) != CONNECTION_OK;
  throw PgFailure(Trimmed(PQerrorMessage(conn_)), broken);
}

// Drops a connection that gave no answer in time: whatever it was doing, it
// cannot be trusted with another call.
void Connection::GiveUp() {
  Close();
  throw PgFailure("the database gave no answer in time", true);
}

// Waits (bounded) for the answers of what was sent; the last one counts, the
// first error wins, and a COPY that waits for its rows is handed back.
Result Connection::Collect() {
  const auto deadline = Clock::now() + wait_.value_or(options_.StatementTimeout) + kAnswerGrace;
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

namespace {

const char* BeginStatement(Transaction::Kind kind) {
  switch (kind) {
    case Transaction::Kind::Write:
      return "BEGIN";
    case Transaction::Kind::ReadOnly:
      return "BEGIN READ ONLY";
    case Transaction::Kind::Snapshot:
      return "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
  }
  return "BEGIN";
}

}  // namespace

Transaction::Transaction(Connection& connection, Kind kind, Wait wait) : connection_(connection) {
  connection_.Exec(BeginStatement(kind));
  if (wait == Wait::Batch) {
    try {
      connection_.AllowLong();
    } catch (...) {
      connection_.Settle();
      throw;
    }
  }
}

Transaction::~Transaction() {
  connection_.EndLong();
  if (done_)
    return;
  try {
    connection_.Settle();
  } catch (...) {
    // The pool tries again before lending the connection, or drops it.
  }
}

void Transaction::Commit() {
  connection_.Exec("COMMIT");
  done_ = true;
}

}  // namespace kelvane::server::pg
