/*
 * Renders each statement for the connection's backend and runs it, returning a new id, an affected
 * row count or a single count. Distinct values of an indexed column come from walk_index, a
 * recursive query that hops from each value to the next one above it, except on MySQL, which uses
 * plain DISTINCT; the prefixed form bounds that walk with prefix_upper_bound.
 */
#include "query_builder/execute.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "error/error.hpp"

namespace tavrin::query_builder {

void throw_no_returned_row() { throw TavrinError::body_failure("Insert with RETURNING did not return a row"); }
void throw_inserted_row_not_found() { throw TavrinError::body_failure("Failed to find inserted row"); }

std::int64_t execute_insert(db::Connection& conn, const Insert& statement) {
  const Rendered r = build_insert_sql(conn.backend(), statement);
  // The id is read from column "id" of the returned row, which exists only when the caller put
  // RETURNING "id" on the statement.
  if (conn.backend() == db::Backend::Postgres) {
    auto row = conn.query_one(r.sql, r.params);
    if (!row) throw TavrinError::body_failure("Insert did not return an ID");
    return row->get_i64("id");
  }
  return conn.execute(r.sql, r.params).last_insert_id;
}

std::uint64_t execute_update(db::Connection& conn, const Update& statement) {
  const Rendered r = build_update_sql(conn.backend(), statement);
  return conn.execute(r.sql, r.params).rows_affected;
}

std::uint64_t execute_delete(db::Connection& conn, const Delete& statement) {
  const Rendered r = build_delete_sql(conn.backend(), statement);
  return conn.execute(r.sql, r.params).rows_affected;
}

std::int64_t execute_count(db::Connection& conn, const Select& statement) {
  const Rendered r = build_select_sql(conn.backend(), statement);
  auto row = conn.query_one(r.sql, r.params);
  // The count is read by position, so the alias of COUNT(*) does not matter; no row gives 0.
  return row ? row->get_i64(std::size_t{0}) : 0;
}

namespace {

// A walk from one value to the next through the index, from `lower` on and
// below `upper` when given: each step one index probe, where DISTINCT would
// read every entry (a million on a full ready table).
std::vector<std::string> walk_index(db::Connection& conn, std::string_view table, std::string_view column,
                                    const std::string& lower, const std::optional<std::string>& upper) {
  const auto backend = conn.backend();
  const std::string c = db::quote_ident(backend, column);
  const std::string t = db::quote_ident(backend, table);
  // Placeholder 1 binds the lower bound; an upper bound is bound twice, as placeholders 2 and 3,
  // because the anchor and the recursive step each compare against it.
  db::Params params{lower};
  std::string p1, p2, p3;
  db::append_placeholder(p1, backend, 1);
  std::string below_first, below_next;
  if (upper) {
    params.insert(params.end(), {*upper, *upper});
    db::append_placeholder(p2, backend, 2);
    db::append_placeholder(p3, backend, 3);
    below_first = fmt::format(" AND {} < {}", c, p2);
    below_next = fmt::format(" AND {} < {}", c, p3);
  }
  // The anchor finds the least value at or above the lower bound, and each step finds the least
  // value strictly above the previous one. For values a, b, c the rows are a, b, c, then a NULL
  // that stops the recursion and that the outer WHERE drops.
  const std::string sql = fmt::format(
      "WITH RECURSIVE t(v) AS (\n"
      "    SELECT (SELECT {0} FROM {1} WHERE {0} >= {2}{3} ORDER BY {0} ASC LIMIT 1)\n"
      "    UNION ALL\n"
      "    SELECT (SELECT {0} FROM {1} WHERE {0} > t.v{4} ORDER BY {0} ASC LIMIT 1)\n"
      "    FROM t WHERE t.v IS NOT NULL\n"
      ")\n"
      "SELECT v AS {0} FROM t WHERE v IS NOT NULL ORDER BY v ASC",
      c, t, p1, below_first, below_next);
  std::vector<std::string> out;
  const std::string name(column);
  for (const auto& row : conn.query(sql, params)) out.push_back(row.get_string(name));
  return out;
}

// The least text above every text that begins with `prefix` in byte order;
// none when no such bound exists (an empty prefix, or only 0xFF bytes).
std::optional<std::string> prefix_upper_bound(std::string prefix) {
  // For example "ab" becomes "ac"; for "a" followed by 0xFF, the 0xFF byte is dropped and "a"
  // becomes "b", since every text that starts with "a\xFF" sorts below "b".
  while (!prefix.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(prefix.back());
    if (last != 0xFF) {
      ++last;
      return prefix;
    }
    prefix.pop_back();
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> distinct_indexed_column(db::Connection& conn, std::string_view table,
                                                 std::string_view column) {
  // MySQL's DISTINCT skips through the index itself.
  if (conn.backend() != db::Backend::MySql) return walk_index(conn, table, column, "", std::nullopt);
  const std::string c = db::quote_ident(db::Backend::MySql, column);
  std::vector<std::string> out;
  const std::string name(column);
  for (const auto& row : conn.query(fmt::format("SELECT DISTINCT {0} FROM {1} ORDER BY {0} ASC", c,
                                                db::quote_ident(db::Backend::MySql, table)))) {
    out.push_back(row.get_string(name));
  }
  return out;
}

std::vector<std::string> distinct_indexed_prefixed(db::Connection& conn, std::string_view table,
                                                   std::string_view column, std::string_view prefix) {
  return walk_index(conn, table, column, std::string(prefix), prefix_upper_bound(std::string(prefix)));
}

}  // namespace tavrin::query_builder
