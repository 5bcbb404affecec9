// Transactions: an RAII guard and a runner that tells a failure of the body
// from a failure to begin or commit.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "utils/retry.hpp"

namespace tavrin::db {

// Rolls back on destruction unless committed.
class Transaction {
 public:
  Transaction(Connection& conn, TxMode mode = TxMode::Write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Connection& conn() const { return conn_; }
  Connection* operator->() const { return &conn_; }
  void commit();
  void rollback();

 private:
  Connection& conn_;
  bool open_ = true;
};

// A database error raised by a transaction's body (not by BEGIN or COMMIT).
class TransactionBodyError : public DbError {
 public:
  explicit TransactionBodyError(const DbError& cause) : DbError(cause) {}
};

// Called in a handler of a DbError from a transaction's body: rethrows it as
// TransactionBodyError, but a failure to begin (PostgreSQL's BEGIN goes with
// the body's first statement) and one already told apart as they are.
[[noreturn]] void rethrow_as_body_error();

// Runs `body(Connection&)` in a transaction on `conn`. A DbError from the
// body is rethrown as TransactionBodyError; a failure of BEGIN or COMMIT stays
// a plain DbError. Other exceptions pass unchanged.
template <typename Body>
auto transact(Connection& conn, Body&& body, TxMode mode = TxMode::Write) {
  Transaction tx(conn, mode);
  using Result = std::invoke_result_t<Body, Connection&>;
  auto run = [&]() -> decltype(auto) {
    try {
      return body(conn);
    } catch (const DbError&) {
      rethrow_as_body_error();
    }
  };
  if constexpr (std::is_void_v<Result>) {
    run();
    tx.commit();
  } else {
    Result result = run();
    tx.commit();
    return result;
  }
}

// The same on a connection of `pool`, after `prepare(Connection&)` (e.g. the
// next transaction's isolation level); a failure of `prepare` stays a plain DbError.
template <typename Prepare, typename Body>
auto transact_prepared(Pool& pool, Prepare&& prepare, Body&& body, TxMode mode = TxMode::Write) {
  auto conn = pool.acquire();
  prepare(*conn);
  return transact(*conn, std::forward<Body>(body), mode);
}

template <typename Body>
auto transact(Pool& pool, Body&& body, TxMode mode = TxMode::Write) {
  return transact_prepared(pool, [](Connection&) {}, std::forward<Body>(body), mode);
}

// Like transact_prepared, but runs the whole transaction again, up to
// `attempts` times in all, when it fails with a deadlock or serialization
// failure (the database rolled it back; MySQL does so often under concurrent
// inserts of the same keys). Other failures and the last one pass unchanged.
template <typename Prepare, typename Body>
auto transact_retrying_prepared(Pool& pool, Prepare&& prepare, Body&& body, TxMode mode = TxMode::Write,
                                int attempts = 5) {
  const utils::RetryPolicy<DbError> policy{
      .attempts = attempts,
      // A short, growing pause lets the winning transaction finish.
      .pause = [](int failures) { return utils::RetryPause(failures * failures); },
      .retryable = [](const DbError& e) { return e.kind() == ErrorKind::DeadlockOrSerialization; },
  };
  return utils::retry(policy, [&] { return transact_prepared(pool, prepare, body, mode); });
}

template <typename Body>
auto transact_retrying(Pool& pool, Body&& body, TxMode mode = TxMode::Write, int attempts = 5) {
  return transact_retrying_prepared(pool, [](Connection&) {}, std::forward<Body>(body), mode, attempts);
}

}  // namespace tavrin::db
