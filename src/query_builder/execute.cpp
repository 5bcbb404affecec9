#include "query_builder/execute.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "error/error.hpp"

namespace tavrin::query_builder {

void throw_no_returned_row() { throw TavrinError::body_failure("Insert with RETURNING did not return a row"); }
void throw_inserted_row_not_found() { throw TavrinError::body_failure("Failed to find inserted row"); }

std::int64_t execute_insert(db::Connection& conn, const Insert& statement) {
  const Rendered r = build_insert_sql(conn.backend(), statement);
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
  return row ? row->get_i64(std::size_t{0}) : 0;
}

std::vector<std::string> distinct_indexed_column(db::Connection& conn, std::string_view table,
                                                 std::string_view column) {
  const auto backend = conn.backend();
  const std::string c = db::quote_ident(backend, column);
  const std::string t = db::quote_ident(backend, table);
  std::string sql;
  if (backend != db::Backend::MySql) {
    // A walk from one value to the next through the index: DISTINCT would
    // read every entry, a million on a full ready table. (MySQL's DISTINCT
    // skips through the index itself.)
    sql = fmt::format(
        "WITH RECURSIVE t(v) AS (\n"
        "    SELECT (SELECT {0} FROM {1} ORDER BY {0} ASC LIMIT 1)\n"
        "    UNION ALL\n"
        "    SELECT (SELECT {0} FROM {1} WHERE {0} > t.v ORDER BY {0} ASC LIMIT 1)\n"
        "    FROM t WHERE t.v IS NOT NULL\n"
        ")\n"
        "SELECT v AS {0} FROM t WHERE v IS NOT NULL ORDER BY v ASC",
        c, t);
  } else {
    sql = fmt::format("SELECT DISTINCT {0} FROM {1} ORDER BY {0} ASC", c, t);
  }
  std::vector<std::string> out;
  const std::string name(column);
  for (const auto& row : conn.query(sql)) out.push_back(row.get_string(name));
  return out;
}

}  // namespace tavrin::query_builder
