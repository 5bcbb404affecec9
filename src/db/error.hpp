// Errors of the database layer. Callers branch on `kind`, never on the text.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin::db {

enum class ErrorKind {
  Other,
  UniqueViolation,
  DeadlockOrSerialization,  // the transaction can be retried as a whole
  LockTimeout,
  UndefinedTable,
  AlreadyExists,            // e.g. an index that is already there (MySQL 1061)
  ConnectionLost,
  CommitUnanswered,         // COMMIT was sent and no answer came: the transaction may have committed
  ConnectFailed,
  PoolTimeout,
  PoolClosed,
  Decode,                   // a column missing, NULL where a value is required, or of the wrong type
};

class DbError : public std::runtime_error {
 public:
  DbError(ErrorKind kind, std::string message, std::string code = {})
      : std::runtime_error(std::move(message)), kind_(kind), code_(std::move(code)) {}

  ErrorKind kind() const noexcept { return kind_; }
  // The backend's own code (SQLSTATE, MySQL errno or SQLite extended code) when there is one.
  const std::string& code() const noexcept { return code_; }

 private:
  ErrorKind kind_;
  std::string code_;
};

// A statement run outside a transaction that completed, after which its own
// implicit commit failed (a deferred constraint, a serialization failure at
// commit): a failure to commit, as a failed COMMIT is, not of the statement.
class CommitError : public DbError {
 public:
  explicit CommitError(DbError cause) : DbError(std::move(cause)) {}
};

// A failure of the BEGIN that PostgreSQL sends with a transaction's first
// statement: a failure to begin, as a failed BEGIN of its own is, not of the
// statement.
class BeginError : public DbError {
 public:
  explicit BeginError(DbError cause) : DbError(std::move(cause)) {}
};

// The failure of a COMMIT that was sent and got no answer (the connection was
// lost or the server stayed silent): whether it committed cannot be known.
inline DbError unanswered_commit(const DbError& cause) {
  return DbError(ErrorKind::CommitUnanswered,
                 std::string("no answer to COMMIT, the transaction may have committed: ") + cause.what(), cause.code());
}

}  // namespace tavrin::db
