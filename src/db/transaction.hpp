// Transactions: an RAII guard, and the one runner that runs a body in a
// transaction, tells a failure of the body from a failure to begin or commit,
// and runs it again where the caller's retry policy asks.
#pragma once

#include <functional>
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
// the body's first statement), a statement's own failed commit and one
// already told apart as they are.
[[noreturn]] void rethrow_as_body_error();

// How a failed transaction is run again: attempts in all, the pause after
// each failure, which failures are worth another attempt.
using TxRetry = utils::RetryPolicy<DbError>;

// Runs again after a deadlock or serialization failure (the database rolled
// the transaction back; MySQL does so often under concurrent inserts of the
// same keys): 5 attempts in all, with a short pause that grows (n² ms after
// the n-th failure) so the winning transaction can finish.
const TxRetry& retry_deadlocks();

struct TxOptions {
  TxMode mode = TxMode::Write;
  // Sent before BEGIN on the transaction's connection (e.g. the next
  // transaction's isolation level); its failure is not the body's.
  std::function<void(Connection&)> before_begin;
  // The body is one statement, atomic by itself: sent without BEGIN and
  // COMMIT. Its own commit failing (db::CommitError) is a failure to commit.
  bool one_statement = false;
  // None: one attempt. With a pool, each attempt takes a connection of its
  // own (so a lost connection can be retried); on a given connection, the
  // attempts share it. The policy outlives the call.
  const TxRetry* retry = nullptr;
};

namespace detail {

template <typename Body>
auto run_once(Connection& conn, Body& body, const TxOptions& options) {
  if (options.before_begin) options.before_begin(conn);
  auto run = [&]() -> decltype(auto) {
    try {
      return body(conn);
    } catch (const DbError&) {
      rethrow_as_body_error();
    }
  };
  using Result = std::invoke_result_t<Body&, Connection&>;
  if (options.one_statement) return run();
  Transaction tx(conn, options.mode);
  if constexpr (std::is_void_v<Result>) {
    run();
    tx.commit();
  } else {
    Result result = run();
    tx.commit();
    return result;
  }
}

template <typename Attempt>
auto with_retry(const TxOptions& options, Attempt&& attempt) {
  if (!options.retry) return attempt();
  return utils::retry(*options.retry, attempt);
}

}  // namespace detail

// Runs `body(Connection&)` in a transaction and returns its result. A DbError
// of the body is rethrown as TransactionBodyError; a failure of BEGIN or
// COMMIT (or of the pool's acquire) stays a plain DbError. Other exceptions
// pass unchanged, the transaction rolled back.
template <typename Body>
auto run_transaction(Connection& conn, Body&& body, const TxOptions& options = {}) {
  return detail::with_retry(options, [&] { return detail::run_once(conn, body, options); });
}

template <typename Body>
auto run_transaction(Pool& pool, Body&& body, const TxOptions& options = {}) {
  return detail::with_retry(options, [&] {
    auto conn = pool.acquire();
    return detail::run_once(*conn, body, options);
  });
}

}  // namespace tavrin::db
