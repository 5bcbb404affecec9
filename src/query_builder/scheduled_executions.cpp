#include "query_builder/scheduled_executions.hpp"

#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::scheduled_executions {

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, db::Timestamp scheduled_at) {
  const auto now = db::now_utc();
  return insert_returning_id(
      conn, Insert::into(tables.scheduled_executions,
                         {"job_id", "queue_name", "priority", "scheduled_at", "created_at"})
                .row({job_id, queue_name, std::int64_t{priority}, scheduled_at, now}));
}

std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables) {
  return execute_count(conn, Select::from(tables.scheduled_executions).column(raw("COUNT(*)")));
}

}  // namespace tavrin::query_builder::scheduled_executions
