/*
 * Writes and counts rows of the scheduled-executions table through the shared builder. insert_into
 * fixes the five-column order once, and both insert and insert_all fill their rows in that order,
 * with created_at set to the caller's now. insert_all hands chunking and empty input to
 * execute_insert_rows, and count_all reads a single COUNT(*) through execute_count.
 */
#include "query_builder/scheduled_executions.hpp"

#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::scheduled_executions {
namespace {

Insert insert_into(const query_builder::TableConfig& tables) {
  return Insert::into(tables.scheduled_executions, {"job_id", "queue_name", "priority", "scheduled_at", "created_at"});
}

}  // namespace

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, db::Timestamp scheduled_at,
                    db::Timestamp now) {
  return insert_returning_id(conn,
                             insert_into(tables).row({job_id, queue_name, std::int64_t{priority}, scheduled_at, now}));
}

void insert_all(db::Connection& conn, const query_builder::TableConfig& tables, std::span<const ScheduledEntry> entries,
                db::Timestamp now) {
  execute_insert_rows(conn, insert_into(tables), entries, [&](Insert& statement, const ScheduledEntry& e) {
    statement.row({e.job_id, e.queue_name, std::int64_t{e.priority}, e.scheduled_at, now});
  });
}

std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables) {
  return execute_count(conn, Select::from(tables.scheduled_executions).column(raw("COUNT(*)")));
}

}  // namespace tavrin::query_builder::scheduled_executions
