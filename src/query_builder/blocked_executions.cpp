/*
 * Builds each statement on the blocked executions table named in `tables` and runs it through the
 * shared execute helpers on the caller's connection, so every call joins whatever transaction that
 * connection has open. The functions keep no state between calls and need no order among
 * themselves.
 */
#include "query_builder/blocked_executions.hpp"

#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::blocked_executions {

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, const std::string& concurrency_key,
                    db::Timestamp expires_at, db::Timestamp now) {
  // The int32 priority is widened to int64 for the row value.
  return insert_returning_id(
      conn, Insert::into(tables.blocked_executions,
                         {"job_id", "queue_name", "priority", "concurrency_key", "expires_at", "created_at"})
                .row({job_id, queue_name, std::int64_t{priority}, concurrency_key, expires_at, now}));
}

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_select_one<Model>(conn, Select::from(tables.blocked_executions).and_where(eq(col("id"), id)));
}

std::optional<Model> find_one_by_key_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                                const std::string& concurrency_key, bool use_skip_locked) {
  // Ordering by priority, then job_id, makes the pick repeatable: of two rows with priority 0, job
  // 3 comes before job 8.
  return execute_select_one<Model>(conn, Select::from(tables.blocked_executions)
                                             .and_where(eq(col("concurrency_key"), concurrency_key))
                                             .order(col("priority"))
                                             .order(col("job_id"))
                                             .locked(use_skip_locked ? Lock::ForUpdateSkipLocked : Lock::ForUpdate));
}

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_delete(conn, Delete::from(tables.blocked_executions).and_where(eq(col("id"), id)));
}

std::uint64_t delete_by_job_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id) {
  return execute_delete(conn, Delete::from(tables.blocked_executions).and_where(eq(col("job_id"), job_id)));
}

std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables,
                       const std::optional<std::string>& class_name, const std::optional<std::string>& queue_name) {
  const std::string& blocked = tables.blocked_executions;
  auto select = Select::from(blocked).column(raw("COUNT(*)"));
  // The class name lives only on the jobs row, so only this filter needs the inner join; a blocked
  // row whose jobs row is gone then drops out of the count.
  if (class_name) {
    select.inner_join(tables.jobs, eq_col(col(blocked, "job_id"), col(tables.jobs, "id")))
        .and_where(eq(col(tables.jobs, "class_name"), *class_name));
  }
  // The queue filter reads the blocked row's own queue_name and needs no join.
  if (queue_name) select.and_where(eq(col(blocked, "queue_name"), *queue_name));
  return execute_count(conn, select);
}

}  // namespace tavrin::query_builder::blocked_executions
