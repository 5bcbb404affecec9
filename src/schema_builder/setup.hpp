// Creating the whole schema. Runs on a pooled connection, never inside a
// transaction.
#pragma once

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"

namespace tavrin::schema_builder {

// Tables in dependency order, then indexes, then the storage tuning. Throws the
// db::DbError of the first table that cannot be created; index and tuning
// failures are logged, never thrown.
void setup_database(db::Connection& conn, const query_builder::TableConfig& tables);

void create_indexes(db::Connection& conn, const query_builder::TableConfig& tables);

// PostgreSQL only: keeps the hot, small semaphores table from bloating.
void tune_storage_parameters(db::Connection& conn, const query_builder::TableConfig& tables);

}  // namespace tavrin::schema_builder
