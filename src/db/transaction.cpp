#include "db/transaction.hpp"

#include <random>

namespace tavrin::db {

Transaction::Transaction(Connection& conn, TxMode mode) : conn_(conn) { conn_.begin(mode); }

Transaction::~Transaction() {
  if (!open_) return;
  try {
    conn_.rollback();
  } catch (...) {
    // The connection stays marked as inside a transaction and is dropped by the pool.
  }
}

void Transaction::commit() {
  open_ = false;
  conn_.commit();
}

void Transaction::rollback() {
  open_ = false;
  conn_.rollback();
}

void rethrow_as_body_error() {
  try {
    throw;
  } catch (const TransactionBodyError&) {
    throw;
  } catch (const BeginError&) {
    throw;
  } catch (const CommitError&) {
    throw;
  } catch (const DbError& e) {
    throw TransactionBodyError(e);
  }
}

namespace {

// Up to five times the base pause: transactions that deadlocked together
// would otherwise retry in step and deadlock again.
utils::RetryPause spread(utils::RetryPause base) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return base + utils::RetryPause(std::uniform_int_distribution<std::int64_t>(0, 4 * base.count())(generator));
}

}  // namespace

const TxRetry& retry_deadlocks() {
  static const TxRetry policy{
      .attempts = 5,
      .pause = [](int failures) { return spread(utils::RetryPause(failures * failures)); },
      .retryable = [](const DbError& e) { return e.kind() == ErrorKind::DeadlockOrSerialization; },
  };
  return policy;
}

}  // namespace tavrin::db
