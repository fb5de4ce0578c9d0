// The connections of one server process: lent to one call at a time, at
// most PgOptions::MaxConnections open, a broken one dropped and replaced
// (the database restarted); and the one retry a reading call gets.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "server/postgres/PgConnection.h"

namespace kelvane::server::pg {

class Pool {
 public:
  Pool(std::string uri, PgOptions options) : uri_(std::move(uri)), options_(options) {}

  // An idle connection that can be used again, or a new one while fewer
  // than the most are open; else waits (PgOptions::PoolWait at most) for
  // one to be given back. Throws PgFailure when none comes.
  std::unique_ptr<Connection> Acquire();

  // Takes a connection back: idle again if it settles, else dropped.
  void Release(std::unique_ptr<Connection> connection);

 private:
  const std::string uri_;
  const PgOptions options_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
};

// A connection of the pool lent to one call, with the statement time the
// call wants.
class Lease {
 public:
  explicit Lease(Pool& pool, Timeout timeout = Timeout::Usual);
  ~Lease() { pool_.Release(std::move(connection_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Connection& Get() { return *connection_; }

 private:
  Pool& pool_;
  std::unique_ptr<Connection> connection_;
};

// Runs a call that only reads, on a leased connection. One that met a
// broken connection (the database restarted since the connection was made)
// is tried once more on a new one; if the database is still away, that one
// fails at once. A quick call that ran out of its short time is tried once
// with the usual time.
template <typename Call>
std::invoke_result_t<Call, Connection&> Reading(Pool& pool, Timeout timeout, Call call) {
  for (int attempt = 0;; ++attempt) {
    try {
      Lease lease(pool, timeout);
      return call(lease.Get());
    } catch (const PgFailure& failure) {
      const bool quickTooSlow = timeout == Timeout::Quick && failure.TimedOut();
      if (attempt > 0 || !(failure.Broken() || quickTooSlow))
        throw;
      timeout = Timeout::Usual;
    }
  }
}

}  // namespace kelvane::server::pg
