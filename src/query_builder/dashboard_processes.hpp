// The dashboard's read of the process registry.
#pragma once

#include <vector>

#include "db/connection.hpp"
#include "entities/tavrin_processes.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::dashboard_processes {

// Every process row, newest created_at first.
std::vector<entities::tavrin_processes::Model> newest_first(db::Connection& conn, const TableConfig& tables);

}  // namespace tavrin::query_builder::dashboard_processes
