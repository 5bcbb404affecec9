/*
 * Two probes run on a live connection before set-up. One finds out whether the jobs table exists
 * from the error that a one-row select raises. The other picks the key collation a MySQL server
 * offers.
 */
#include "schema_builder/probe.hpp"

#include <string>

#include "db/error.hpp"
#include "db/quote.hpp"

namespace tavrin::schema_builder {

bool check_tables_exist(db::Connection& conn, const query_builder::TableConfig& tables) {
  std::string sql = "SELECT 1 FROM ";
  db::append_quoted_ident(sql, conn.backend(), tables.jobs);
  sql += " LIMIT 1";
  try {
    conn.query(sql);
    return true;
  } catch (const db::DbError& e) {
    // Only a missing table means false. A connection or permission failure is rethrown.
    if (e.kind() == db::ErrorKind::UndefinedTable) return false;
    throw;
  }
}

Dialect server_dialect(db::Connection& conn) {
  Dialect dialect{conn.backend(), {}};
  if (dialect.backend != db::Backend::MySql) return dialect;
  dialect.key_collation = "utf8mb4_bin";
  // Descending, the MariaDB name comes first where a server has both.
  const std::optional<db::Row> row = conn.query_one(
      "SELECT COLLATION_NAME FROM information_schema.COLLATIONS WHERE COLLATION_NAME IN (?, ?) "
      "ORDER BY COLLATION_NAME DESC LIMIT 1",
      {std::string("utf8mb4_nopad_bin"), std::string("utf8mb4_0900_bin")});
  // With no row, or a NULL name, utf8mb4_bin stays in place.
  if (row) dialect.key_collation = row->get_opt_string(0).value_or(dialect.key_collation);
  return dialect;
}

}  // namespace tavrin::schema_builder
