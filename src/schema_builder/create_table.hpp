// Rendering and running CREATE TABLE statements.
#pragma once

#include <string>

#include "db/connection.hpp"
#include "schema_builder/table_def.hpp"

namespace tavrin::schema_builder {

// The complete statement for `backend`; it binds no values.
std::string build_create_table_sql(db::Backend backend, const TableDef& table);

// Renders `table` for the connection's backend and runs it; throws db::DbError.
void execute_create_table(db::Connection& conn, const TableDef& table);

}  // namespace tavrin::schema_builder
