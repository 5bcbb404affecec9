#include "db/transaction.hpp"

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

const TxRetry& retry_deadlocks() {
  static const TxRetry policy{
      .attempts = 5,
      .pause = [](int failures) { return utils::RetryPause(failures * failures); },
      .retryable = [](const DbError& e) { return e.kind() == ErrorKind::DeadlockOrSerialization; },
  };
  return policy;
}

}  // namespace tavrin::db
