// Runs built statements on a connection (pooled or inside the caller's
// transaction) and decodes the answer. Nothing here begins or ends a
// transaction, retries or logs; database errors pass through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/quote.hpp"
#include "query_builder/chunks.hpp"
#include "query_builder/render.hpp"

namespace tavrin::query_builder {

// Every row by its plain column names; the first row that fails fails the whole list.
template <typename Model>
std::vector<Model> decode_rows(const db::Rows& rows) {
  std::vector<Model> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(Model::from_query_result(row, ""));
  return out;
}

template <typename Model>
std::vector<Model> execute_select(db::Connection& conn, const Select& statement) {
  const Rendered r = build_select_sql(conn.backend(), statement);
  return decode_rows<Model>(conn.query(r.sql, r.params));
}

// Runs with LIMIT 1, whatever limit the statement had.
template <typename Model>
std::optional<Model> execute_select_one(db::Connection& conn, Select statement) {
  statement.limit = 1;
  const Rendered r = build_select_sql(conn.backend(), statement);
  auto row = conn.query_one(r.sql, r.params);
  if (!row) return std::nullopt;
  return Model::from_query_result(*row, "");
}

// A one-row insert; the new id from RETURNING "id" on PostgreSQL (the caller
// asks for it), else the last insert id. Throws TavrinError (a body failure)
// when PostgreSQL returns no row.
std::int64_t execute_insert(db::Connection& conn, const Insert& statement);

// The inserted row: RETURNING * on PostgreSQL and SQLite; on MySQL the last
// insert id read back with `fetch_by_id` on the same connection. Throws
// TavrinError (a body failure) when no row comes back.
template <typename Model>
Model execute_insert_returning(db::Connection& conn, Insert statement,
                               const std::function<std::optional<Model>(std::int64_t)>& fetch_by_id);

// One multi-row insert per chunk of `items` within the bound-value limit;
// `add_row(statement, item)` appends an item's values. An empty list sends nothing.
template <typename T, typename AddRow>
void execute_insert_rows(db::Connection& conn, const Insert& into, std::span<const T> items, AddRow&& add_row) {
  const std::size_t width = into.columns.size();
  for_each_chunk(items, chunk_size(conn.backend(), width), [&](std::span<const T> chunk) {
    Insert statement = into;
    statement.values.reserve(chunk.size() * width);
    for (const T& item : chunk) add_row(statement, item);
    const Rendered rendered = build_insert_sql(conn.backend(), statement);
    conn.execute(rendered.sql, rendered.params);
  });
}

std::uint64_t execute_update(db::Connection& conn, const Update& statement);
std::uint64_t execute_delete(db::Connection& conn, const Delete& statement);

// The first column of the first row; 0 when there is no row.
std::int64_t execute_count(db::Connection& conn, const Select& statement);

// The distinct values of an indexed column in ascending order; on PostgreSQL
// and SQLite one index probe per value instead of a scan.
std::vector<std::string> distinct_indexed_column(db::Connection& conn, std::string_view table,
                                                 std::string_view column);

// Those that begin with `prefix`, byte for byte, by the same walk; only for a
// column compared in byte order (SQLite's default), where the prefix bounds a
// range of the index.
std::vector<std::string> distinct_indexed_prefixed(db::Connection& conn, std::string_view table,
                                                   std::string_view column, std::string_view prefix);

// The largest number of values one statement may bind on this connection's backend.
inline std::size_t bind_limit(const db::Connection& conn) { return db::max_bind_values(conn.backend()); }

// ---- implementation of the template above

// Throw TavrinError (a body failure): the row an insert should yield is missing.
[[noreturn]] void throw_no_returned_row();
[[noreturn]] void throw_inserted_row_not_found();

template <typename Model>
Model execute_insert_returning(db::Connection& conn, Insert statement,
                               const std::function<std::optional<Model>(std::int64_t)>& fetch_by_id) {
  if (conn.backend() == db::Backend::MySql) {
    const Rendered r = build_insert_sql(conn.backend(), statement);
    const auto id = conn.execute(r.sql, r.params).last_insert_id;
    auto row = fetch_by_id(id);
    if (!row) throw_inserted_row_not_found();
    return std::move(*row);
  }
  statement.returning = "*";
  const Rendered r = build_insert_sql(conn.backend(), statement);
  auto row = conn.query_one(r.sql, r.params);
  if (!row) throw_no_returned_row();
  return Model::from_query_result(*row, "");
}

}  // namespace tavrin::query_builder
