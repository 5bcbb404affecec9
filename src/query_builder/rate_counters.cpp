/*
 * Runs the raw SQL of the rate-limit window counters. The SQL is written per backend because the
 * upsert syntax, placeholder style and epoch function differ. The caller builds each window key.
 * These functions only create or bump, read and lower the value of a row in the semaphores table,
 * and read the current time from the database.
 */
#include "query_builder/rate_counters.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "error/error.hpp"

namespace tavrin::query_builder::rate_counters {
namespace {

// Returns the backend's placeholder text for the 1-based parameter `index`.
std::string placeholder(db::Backend backend, std::size_t index) {
  std::string out;
  db::append_placeholder(out, backend, index);
  return out;
}

}  // namespace

std::int64_t server_epoch_seconds(db::Connection& conn) {
  const char* sql = nullptr;
  // Every branch yields whole seconds in a column named now_secs, so one getter reads all three.
  switch (conn.backend()) {
    case db::Backend::Postgres:
      sql = "SELECT EXTRACT(EPOCH FROM NOW())::BIGINT AS now_secs";
      break;
    case db::Backend::MySql:
      sql = "SELECT UNIX_TIMESTAMP() AS now_secs";
      break;
    case db::Backend::Sqlite:
      sql = "SELECT CAST(strftime('%s','now') AS INTEGER) AS now_secs";
      break;
  }
  const auto row = conn.query_one(sql);
  // An empty result is raised as an error rather than taken as a time of 0.
  if (!row) throw TavrinError::body_failure("rate-limit: server clock query returned no rows");
  return row->get_i64("now_secs");
}

void upsert_increment(db::Connection& conn, const TableConfig& tables, const std::string& key,
                      db::Timestamp expires_at, db::Timestamp now) {
  const db::Backend backend = conn.backend();
  const std::string table = db::quote_ident(backend, tables.semaphores);
  const std::string key_col = db::quote_ident(backend, "key");
  // PostgreSQL numbers its placeholders, so `now` binds once as $3 and serves created_at and both
  // updated_at values. The other backends use positional ? marks, so `now` is bound twice there.
  if (backend == db::Backend::Postgres) {
    // A new row starts at 1. The conflict update adds 1 but leaves expires_at as first written.
    conn.execute(fmt::format("INSERT INTO {0} ({1}, value, expires_at, created_at, updated_at) VALUES ($1, 1, $2, $3, "
                             "$3) ON CONFLICT ({1}) DO UPDATE SET value = {0}.value + 1, updated_at = $3",
                             table, key_col),
                 {key, expires_at, now});
    return;
  }
  // MySQL reads the incoming updated_at through VALUES(), SQLite through excluded. The SQLite text
  // keeps a {} for the key column and is formatted at runtime.
  const char* conflict = backend == db::Backend::MySql
                             ? "ON DUPLICATE KEY UPDATE value = value + 1, updated_at = VALUES(updated_at)"
                             : "ON CONFLICT({}) DO UPDATE SET value = value + 1, updated_at = excluded.updated_at";
  conn.execute(fmt::format("INSERT INTO {} ({}, value, expires_at, created_at, updated_at) VALUES (?, 1, ?, ?, ?) {}",
                           table, key_col, fmt::format(fmt::runtime(conflict), key_col)),
               {key, expires_at, now, now});
}

TwoCounts fetch_two_counts(db::Connection& conn, const TableConfig& tables, const std::string& current_key,
                           const std::string& previous_key) {
  const db::Backend backend = conn.backend();
  const std::string key_col = db::quote_ident(backend, "key");
  TwoCounts counts;
  // Both keys go in one IN query. A key with no row is absent from the result, so its count keeps
  // the default 0.
  for (const auto& row : conn.query(fmt::format("SELECT {0}, value FROM {1} WHERE {0} IN ({2}, {3})", key_col,
                                                db::quote_ident(backend, tables.semaphores), placeholder(backend, 1),
                                                placeholder(backend, 2)),
                                    {current_key, previous_key})) {
    const std::string key = row.get_string("key");
    const auto value = static_cast<std::int32_t>(row.get_i64("value"));
    // These are two ifs, not else-if: when both keys are equal, one row fills both counts.
    if (key == current_key) counts.current = value;
    if (key == previous_key) counts.previous = value;
  }
  return counts;
}

void decrement(db::Connection& conn, const TableConfig& tables, const std::string& key) {
  const db::Backend backend = conn.backend();
  // The statement has no lower bound and creates no row: a missing key updates nothing.
  conn.execute(fmt::format("UPDATE {} SET value = value - 1 WHERE {} = {}", db::quote_ident(backend, tables.semaphores),
                           db::quote_ident(backend, "key"), placeholder(backend, 1)),
               {key});
}

}  // namespace tavrin::query_builder::rate_counters
