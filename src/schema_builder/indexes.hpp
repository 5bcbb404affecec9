// The secondary indexes of the job tables.
#pragma once

#include <string>
#include <vector>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"

namespace tavrin::schema_builder {

struct IndexDef {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  bool unique = false;
};

// The definitions in creation order: twelve on PostgreSQL, fourteen elsewhere
// (PostgreSQL keeps the semaphores table lean through its storage tuning instead).
// A name too long for the backend is shortened (query_builder::fit_identifier).
std::vector<IndexDef> index_definitions(db::Backend backend, const query_builder::TableConfig& tables);

// CREATE [UNIQUE] INDEX [IF NOT EXISTS] ...; MySQL has no IF NOT EXISTS for indexes.
std::string build_create_index_sql(db::Backend backend, const IndexDef& index);

}  // namespace tavrin::schema_builder
