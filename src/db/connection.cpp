/*
 * Holds the backend-independent part of database connections. It maps a backend to its display
 * name, rounds timeouts to whole seconds for the client libraries, and dispatches connect() to
 * each backend's factory. Connection's begin, commit and rollback wrap overridable statement hooks
 * and keep the `in_transaction_` flag. The flag is set only after BEGIN succeeds and cleared only
 * after COMMIT or ROLLBACK succeeds.
 */
#include "db/connection.hpp"

#include <algorithm>

#include "db/mysql_connection.hpp"
#include "db/postgres_connection.hpp"
#include "db/sqlite_connection.hpp"

namespace tavrin::db {

std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Postgres: return "PostgreSQL";
    case Backend::MySql: return "MySQL";
    case Backend::Sqlite: return "SQLite";
  }
  // Reached only for a value outside the enum.
  return "Unknown";
}

long long library_seconds(std::chrono::milliseconds timeout, long long shortest, long long longest) {
  const long long millis = timeout.count();
  // Rounds up, then clamps. 1500 ms gives 1+1 = 2 seconds, and 0 ms gives 0, which is raised to
  // `shortest`.
  return std::clamp<long long>(millis / 1000 + (millis % 1000 > 0 ? 1 : 0), shortest, longest);
}

std::optional<Row> Connection::query_one(std::string_view sql, const Params& params) {
  // Fetches every row and keeps the first; no limit is added to the SQL.
  Rows rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void Connection::begin(TxMode mode) {
  begin_statement(mode);
  // If BEGIN throws, the flag stays false.
  in_transaction_ = true;
}

void Connection::begin_statement(TxMode mode) {
  if (backend() == Backend::Sqlite && mode == TxMode::Write) {
    execute("BEGIN IMMEDIATE");
  } else {
    execute("BEGIN");
  }
}

void Connection::commit() {
  try {
    commit_statement();
    in_transaction_ = false;
  } catch (...) {
    // SQLite keeps the transaction open when COMMIT fails (e.g. busy); end it.
    // If even that fails the flag stays set and the pool drops the connection.
    try {
      rollback();
    } catch (...) {
    }
    // Rethrows the commit's error, never the rollback's.
    throw;
  }
}

void Connection::rollback() {
  rollback_statement();
  // If ROLLBACK throws, the flag stays set.
  in_transaction_ = false;
}

std::unique_ptr<Connection> connect(const ConnectConfig& config) {
  switch (config.backend) {
    case Backend::Postgres: return connect_postgres(config);
    case Backend::MySql: return connect_mysql(config);
    case Backend::Sqlite: return connect_sqlite(config);
  }
  // Reached only for a value outside the enum.
  throw DbError(ErrorKind::ConnectFailed, "unknown backend");
}

}  // namespace tavrin::db
