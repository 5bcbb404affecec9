/*
 * Reads and deletes rows of the pauses table by queue name. The deletes return the affected-row
 * count, so a caller can tell whether a queue was paused at all.
 */
#include "query_builder/admin_pauses.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder::admin_pauses {

std::optional<entities::tavrin_pauses::Model> find_by_queue_name(db::Connection& conn, const TableConfig& tables,
                                                                 const std::string& queue_name) {
  return execute_select_one<entities::tavrin_pauses::Model>(
      conn, Select::from(tables.pauses).and_where(eq(col("queue_name"), queue_name)));
}

std::uint64_t delete_by_queue_name(db::Connection& conn, const TableConfig& tables, const std::string& queue_name) {
  return execute_delete(conn, Delete::from(tables.pauses).and_where(eq(col("queue_name"), queue_name)));
}

std::uint64_t delete_all(db::Connection& conn, const TableConfig& tables) {
  // Without a condition every pause row is removed, and the count tells how many queues were
  // resumed.
  return execute_delete(conn, Delete::from(tables.pauses));
}

}  // namespace tavrin::query_builder::admin_pauses
