/*
 * Runs a bare queue table of id and payload with create, drop, enqueue and take, each written per
 * backend. take removes and returns the row with the lowest id. On PostgreSQL it does this in one
 * DELETE ... RETURNING whose subquery skips locked rows. On SQLite it runs the same DELETE without
 * the lock clause inside a transaction. On MySQL it runs a locking SELECT and then a DELETE in one
 * transaction.
 */
#include "query_builder/minimal_queue.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "db/transaction.hpp"

namespace tavrin::query_builder::minimal_queue {
namespace {

// An empty result becomes nullopt, which is how take reports an empty queue.
std::optional<Item> item_of(const std::optional<db::Row>& row) {
  if (!row) return std::nullopt;
  return Item{row->get_i64("id"), row->get_string("payload")};
}

}  // namespace

void create_table(db::Connection& conn, std::string_view table) {
  const auto backend = conn.backend();
  const std::string name = db::quote_ident(backend, table);
  // Each backend gets its own auto-increment id syntax, and InnoDB is named on MySQL for row
  // locking.
  switch (backend) {
    case db::Backend::Postgres:
      conn.execute(fmt::format("CREATE TABLE IF NOT EXISTS {} (id BIGSERIAL PRIMARY KEY, payload TEXT NOT NULL)", name));
      break;
    case db::Backend::MySql:
      conn.execute(fmt::format(
          "CREATE TABLE IF NOT EXISTS {} (id BIGINT AUTO_INCREMENT PRIMARY KEY, payload TEXT NOT NULL) ENGINE=InnoDB",
          name));
      break;
    case db::Backend::Sqlite:
      conn.execute(
          fmt::format("CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY AUTOINCREMENT, payload TEXT NOT NULL)", name));
      break;
  }
}

void drop_table(db::Connection& conn, std::string_view table) {
  conn.execute(fmt::format("DROP TABLE IF EXISTS {}", db::quote_ident(conn.backend(), table)));
}

void enqueue(db::Connection& conn, std::string_view table, const std::string& payload) {
  std::string placeholder;
  // Placeholder 1 is written in the backend's style, such as "$1" or "?".
  db::append_placeholder(placeholder, conn.backend(), 1);
  const std::string sql =
      fmt::format("INSERT INTO {} (payload) VALUES ({})", db::quote_ident(conn.backend(), table), placeholder);
  if (conn.backend() != db::Backend::Sqlite) {
    conn.execute(sql, {payload});
    return;
  }
  // SQLite's busy wait covers only a transaction that takes the write lock up front.
  db::run_transaction(conn, [&](db::Connection& c) { c.execute(sql, {payload}); });
}

std::optional<Item> take(db::Connection& conn, std::string_view table) {
  const auto backend = conn.backend();
  const std::string name = db::quote_ident(backend, table);
  if (backend == db::Backend::MySql) {
    // MySQL cannot delete from a table its own subquery reads, so the lock
    // and the delete are two statements of one transaction.
    return db::run_transaction(conn, [&](db::Connection& c) {
      auto item = item_of(
          c.query_one(fmt::format("SELECT id, payload FROM {} ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED", name)));
      // A literal "?" is used because this branch runs only on MySQL; the row is deleted only if
      // the SELECT found one.
      if (item) c.execute(fmt::format("DELETE FROM {} WHERE id = ?", name), {item->id});
      return item;
    });
  }
  // SQLite has no FOR UPDATE, so its subquery takes no lock clause.
  const std::string_view lock = backend == db::Backend::Postgres ? " FOR UPDATE SKIP LOCKED" : "";
  const std::string sql =
      fmt::format("DELETE FROM {0} WHERE id = (SELECT id FROM {0} ORDER BY id LIMIT 1{1}) RETURNING id, payload", name,
                  lock);
  // On PostgreSQL the single statement is atomic by itself and needs no transaction.
  if (backend == db::Backend::Postgres) return item_of(conn.query_one(sql));
  // SQLite runs the DELETE inside a transaction, as enqueue does, so its busy wait applies.
  return db::run_transaction(conn, [&](db::Connection& c) { return item_of(c.query_one(sql)); });
}

}  // namespace tavrin::query_builder::minimal_queue
