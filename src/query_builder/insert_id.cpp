#include "query_builder/insert_id.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder {

std::int64_t insert_returning_id(db::Connection& conn, Insert statement) {
  if (conn.backend() == db::Backend::Postgres) statement.returning = "id";
  return execute_insert(conn, statement);
}

std::int64_t insert_if_absent(db::Connection& conn, Insert statement, std::string conflict_column) {
  return insert_if_absent(conn, std::move(statement), std::vector<std::string>{std::move(conflict_column)});
}

std::int64_t insert_if_absent(db::Connection& conn, Insert statement, std::vector<std::string> conflict_columns) {
  statement.on_conflict = OnConflict::DoNothing;
  statement.conflict_columns = std::move(conflict_columns);
  if (conn.backend() == db::Backend::Postgres) {
    statement.returning = "id";
    const Rendered r = build_insert_sql(conn.backend(), statement);
    const auto row = conn.query_one(r.sql, r.params);
    return row ? row->get_i64("id") : 0;
  }
  const Rendered r = build_insert_sql(conn.backend(), statement);
  const db::ExecResult result = conn.execute(r.sql, r.params);
  // SQLite reports no change but keeps the connection's previous insert id.
  // MySQL counts the no-op duplicate update as a found row (CLIENT_FOUND_ROWS)
  // but reports no insert id for it.
  return result.rows_affected == 0 ? 0 : result.last_insert_id;
}

}  // namespace tavrin::query_builder
