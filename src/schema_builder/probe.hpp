// Whether the job tables are there, asked before the roles start.
#pragma once

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"

namespace tavrin::schema_builder {

// True when the jobs table exists (empty or not), false when it is missing;
// any other failure is thrown as db::DbError.
bool check_tables_exist(db::Connection& conn, const query_builder::TableConfig& tables);

}  // namespace tavrin::schema_builder
