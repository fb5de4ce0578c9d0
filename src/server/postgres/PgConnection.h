// One connection to the catalogue's database over libpq, and what a call
// needs around it: values bound to statements, answers read in binary form,
// failures told apart, transactions that end on every path. Every wait for
// the database is bounded: connecting, each statement (by the server), and
// each wait for an answer (here, a little longer than the server's bound).
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "server/Catalogue.h"
#include "server/postgres/PgCatalogue.h"

namespace kelvane::server::pg {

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

// A value bound to a statement: text, or raw bytes (binary, for bytea).
struct Param {
  std::string Value;
  bool Binary = false;
};
inline Param Text(std::string_view text) {
  return Param{std::string(text), false};
}
inline Param Bytes(std::string_view bytes) {
  return Param{std::string(bytes), true};
}
inline Param Int(std::int64_t value) {
  return Param{std::to_string(value), false};
}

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
  std::string_view Raw(int row, int column) const;
  std::string String(int row, int column) const { return std::string(Raw(row, column)); }
  // An integer column (int2, int4 or int8, big-endian).
  std::int64_t Int(int row, int column) const;
  // A boolean column (one byte); NULL reads as false.
  bool Bool(int row, int column) const;
  // The rows a command changed.
  std::int64_t Affected() const;
  ExecStatusType Status() const { return PQresultStatus(result_.get()); }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

// How long the server lets each statement run: `Quick` for the first try of
// a search (see Connection::UseTimeout), `Usual` for everything else.
enum class Timeout { Usual, Quick };

// The statement time of Timeout::Quick: a search that needs more has chosen
// a bad plan and is run again another way.
inline constexpr std::int64_t kQuickStatementMs = 1000;

class Connection {
 public:
  // Connects and sets the session up; throws PgFailure (broken) when it
  // cannot.
  Connection(const std::string& uri, const PgOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The time the server gives each statement from now on. Told to the
  // server only when it changes.
  void UseTimeout(Timeout timeout);

  // Runs one statement with its values bound (never spliced into the text).
  Result Exec(const char* sql, const std::vector<Param>& params = {});

  // Runs a statement that this connection prepares once: for the statements
  // of every search, whose plan does not depend on the values, and whose
  // planning would cost as much as running them.
  Result Run(const Statement& statement, const std::vector<Param>& params);

  // Runs statements without values, several in one round trip.
  void Script(const char* sql);

  // Sends `data` into the COPY that the last Exec began, and ends it.
  Result CopyIn(std::string_view data);

  // Whether the connection can be lent again: still connected, outside any
  // transaction, and nothing arrived while it lay idle (a server that shuts
  // down tells its connections so, then closes them).
  bool Reusable();

  // Ends whatever transaction a failed call left open; false when the
  // connection cannot be used again.
  bool Settle();

  // Whether this session already has the temporary table of AddBatch.
  bool HasIncoming() const { return hasIncoming_; }
  void SetHasIncoming() { hasIncoming_ = true; }

 private:
  friend class Transaction;

  // The longer time of a batch, for the statements of this transaction.
  void AllowLong();
  void EndLong() { wait_.reset(); }

  [[noreturn]] void Fail();
  [[noreturn]] void GiveUp();
  Result Collect();
  void Close();

  const PgOptions options_;
  PGconn* conn_ = nullptr;
  std::unordered_set<std::string_view> prepared_;  // names of the statements prepared here
  std::optional<std::chrono::seconds> wait_;       // set while a transaction waits long
  bool hasIncoming_ = false;
  Timeout timeout_ = Timeout::Usual;
};

// A transaction that rolls back unless committed. `Wait::Batch` gives its
// statements the longer time of a batch (PgOptions::BatchTimeout).
class Transaction {
 public:
  enum class Kind {
    Write,
    ReadOnly,
    Snapshot,  // read only, every statement sees the database as at the first
  };
  enum class Wait { Usual, Batch };

  Transaction(Connection& connection, Kind kind, Wait wait = Wait::Usual);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();

 private:
  Connection& connection_;
  bool done_ = false;
};

}  // namespace kelvane::server::pg
