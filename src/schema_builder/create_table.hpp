// Rendering and running CREATE TABLE statements.
#pragma once

#include <string>

#include "db/connection.hpp"
#include "schema_builder/table_def.hpp"

namespace tavrin::schema_builder {

// What a statement depends on beyond the table itself.
struct Dialect {
  db::Backend backend;
  // MySQL only: the collation of the text columns, which hold keys, names and
  // queues. Binary, so that each distinct text is its own value, as on the
  // other backends (see mysql_key_collation).
  std::string key_collation;
};

// The complete statement for `dialect`; it binds no values.
std::string build_create_table_sql(const Dialect& dialect, const TableDef& table);

// Renders `table` and runs it on `conn`; throws db::DbError.
void execute_create_table(db::Connection& conn, const Dialect& dialect, const TableDef& table);

}  // namespace tavrin::schema_builder
