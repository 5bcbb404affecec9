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
    if (e.kind() == db::ErrorKind::UndefinedTable) return false;
    throw;
  }
}

}  // namespace tavrin::schema_builder
