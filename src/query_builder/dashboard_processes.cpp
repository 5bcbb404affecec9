/*
 * Reads the whole process table for the dashboard through the generic select path, newest
 * created_at first, with no filter and no limit.
 */
#include "query_builder/dashboard_processes.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder::dashboard_processes {

std::vector<entities::tavrin_processes::Model> newest_first(db::Connection& conn, const TableConfig& tables) {
  return execute_select<entities::tavrin_processes::Model>(
      conn, Select::from(tables.processes).order(col("created_at"), Order::Desc));
}

}  // namespace tavrin::query_builder::dashboard_processes
