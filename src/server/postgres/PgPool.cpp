/*
 * Lends connections and takes them back, with open_ counting those lent, idle or being made, kept
 * at most MaxConnections. Release settles a connection, then keeps or drops it and wakes one
 * waiter; Lease pairs Acquire with Release.
 */
#include "server/postgres/PgPool.h"

namespace kelvane::server::pg {

std::unique_ptr<Connection> Pool::Acquire() {
  std::unique_lock lock(mutex_);
  while (true) {
    while (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      if (connection->Reusable())
        return connection;
      // A stale idle connection is dropped and no longer counted, which may leave room to open a
      // new one below.
      --open_;
    }
    if (open_ < options_.MaxConnections)
      break;
    if (!freed_.wait_for(lock, options_.PoolWait,
                         [&] { return !idle_.empty() || open_ < options_.MaxConnections; }))
      throw PgFailure("every connection to the database is busy", false);
  }
  // Counted before it is made, so that callers waiting meanwhile do not open
  // more than the most; connecting happens outside the lock.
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

void Pool::Release(std::unique_ptr<Connection> connection) {
  // Settle may send a ROLLBACK to the server, so it runs before the lock is taken.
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

Lease::Lease(Pool& pool, Timeout timeout) : pool_(pool), connection_(pool.Acquire()) {
  try {
    connection_->UseTimeout(timeout);
  } catch (...) {
    // A constructor that throws runs no destructor, so the connection is given back here.
    pool_.Release(std::move(connection_));
    throw;
  }
}

}  // namespace kelvane::server::pg
