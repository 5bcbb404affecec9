/*
 * Counts and pages one queue's ready executions; both statements filter on queue_name alone, so a
 * page and the total beside it describe the same set of rows.
 */
#include "query_builder/dashboard_queues.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder::dashboard_queues {

std::int64_t count_ready(db::Connection& conn, const TableConfig& tables, const std::string& queue_name) {
  return execute_count(
      conn, Select::from(tables.ready_executions).column(raw("COUNT(*)")).and_where(eq(col("queue_name"), queue_name)));
}

std::vector<entities::tavrin_ready_executions::Model> ready_page(db::Connection& conn, const TableConfig& tables,
                                                                 const std::string& queue_name,
                                                                 std::uint64_t limit, std::uint64_t offset) {
  // job_id breaks ties between equal priorities, so pages follow a fixed order; both sort
  // ascending, so lower priority numbers come first.
  return execute_select<entities::tavrin_ready_executions::Model>(
      conn, Select::from(tables.ready_executions)
                .and_where(eq(col("queue_name"), queue_name))
                .order(col("priority"))
                .order(col("job_id"))
                .limit_to(limit)
                .offset_by(offset));
}

}  // namespace tavrin::query_builder::dashboard_queues
