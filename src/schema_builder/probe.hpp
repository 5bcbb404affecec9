// Whether the job tables are there, asked before the roles start.
#pragma once

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "schema_builder/create_table.hpp"

namespace tavrin::schema_builder {

// True when the jobs table exists (empty or not), false when it is missing;
// any other failure is thrown as db::DbError.
bool check_tables_exist(db::Connection& conn, const query_builder::TableConfig& tables);

// The dialect of the connection's server. On MySQL the key collation is binary
// and, where the server has one, without padding, so that trailing blanks
// count too: utf8mb4_nopad_bin (MariaDB), utf8mb4_0900_bin (MySQL 8), else
// utf8mb4_bin.
Dialect server_dialect(db::Connection& conn);

}  // namespace tavrin::schema_builder
