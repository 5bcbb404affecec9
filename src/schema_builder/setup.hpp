// Creating the whole schema. Runs on a pooled connection, never inside a
// transaction.
#pragma once

#include <optional>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"

namespace tavrin::schema_builder {

// Tables in dependency order, then indexes, then the storage tuning, under a
// lock that keeps concurrent set-ups of the same tables apart. Throws the
// db::DbError of the first table that cannot be created, at once, or of the
// first index that cannot be, once every other index and the tuning are done
// (one that is already there is fine); a tuning failure is logged, never thrown.
void setup_database(db::Connection& conn, const query_builder::TableConfig& tables);

// Tries every index; the error of the first that could not be created.
std::optional<db::DbError> create_indexes(db::Connection& conn, const query_builder::TableConfig& tables);

// PostgreSQL only: keeps the hot, small semaphores table from bloating.
void tune_storage_parameters(db::Connection& conn, const query_builder::TableConfig& tables);

}  // namespace tavrin::schema_builder
