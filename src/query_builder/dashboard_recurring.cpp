/*
 * Reads the recurring tasks for the dashboard, each statement built by by_key so rows come back
 * sorted on the task key. Every cell goes through or_default, which turns a NULL or a decode
 * failure into the field's default while other database errors still escape. task_times adds a
 * correlated subquery that takes, for each task, the latest run_at among the recurring executions
 * that share its key.
 */
#include "query_builder/dashboard_recurring.hpp"

#include "db/error.hpp"
#include "query_builder/execute.hpp"

namespace tavrin::query_builder::dashboard_recurring {
namespace {

// read() of the cell, or `fallback` when it is NULL or does not decode.
template <typename T, typename Read>
T or_default(Read&& read, T fallback) {
  // Only decode errors are caught; a connection or query error rethrows unchanged, so a failing
  // database still reaches the caller.
  try {
    std::optional<T> value = read();
    return value ? std::move(*value) : std::move(fallback);
  } catch (const db::DbError& error) {
    if (error.kind() != db::ErrorKind::Decode) throw;
    return fallback;
  }
}

// Columns are qualified with the tasks table name so they stay apart from the executions table's
// columns once task_times adds its subquery.
Select by_key(const TableConfig& tables, std::initializer_list<const char*> columns) {
  Select select = Select::from(tables.recurring_tasks);
  for (const char* column : columns) select.column(col(tables.recurring_tasks, column));
  return select.order(col(tables.recurring_tasks, "key"));
}

}  // namespace

std::vector<TaskRow> tasks(db::Connection& conn, const TableConfig& tables) {
  const Select select = by_key(tables, {"id", "key", "class_name", "schedule", "queue_name", "priority", "description"});
  const Rendered r = build_select_sql(conn.backend(), select);
  std::vector<TaskRow> out;
  for (const db::Row& row : conn.query(r.sql, r.params)) {
    TaskRow task;
    // Each field's own initial value is the fallback, so an unreadable id stays 0 and an
    // unreadable queue_name stays "default".
    task.id = or_default([&] { return row.get_opt_i64("id"); }, task.id);
    task.key = or_default([&] { return row.get_opt_string("key"); }, task.key);
    task.class_name = or_default([&] { return row.get_opt_string("class_name"); }, task.class_name);
    task.schedule = or_default([&] { return row.get_opt_string("schedule"); }, task.schedule);
    task.queue_name = or_default([&] { return row.get_opt_string("queue_name"); }, task.queue_name);
    task.priority = or_default([&] { return row.get_opt_i32("priority"); }, task.priority);
    // The fallback is an empty optional, so a description that fails to decode reads as absent.
    task.description = or_default([&] { return std::optional(row.get_opt_string("description")); },
                                  std::optional<std::string>());
    out.push_back(std::move(task));
  }
  return out;
}

std::vector<TaskTimes> task_times(db::Connection& conn, const TableConfig& tables) {
  const std::string& runs = tables.recurring_executions;
  // The subquery takes MAX(run_at) over the executions whose task_key equals the outer task's key;
  // a task with no run gets NULL, which reads as an empty last_run_at.
  Fragment last_run = raw("(SELECT MAX(");
  last_run.ident_(col(runs, "run_at"))
      .sql(") FROM ")
      .ident_(col(runs))
      .sql(" WHERE ")
      .ident_(col(runs, "task_key"))
      .sql(" = ")
      .ident_(col(tables.recurring_tasks, "key"))
      .sql(") AS ")
      .ident_(col("last_run_at"));
  // by_key supplies id, schedule and the key ordering; the subquery becomes a third column named
  // last_run_at.
  const Rendered r = build_select_sql(conn.backend(), by_key(tables, {"id", "schedule"}).column(std::move(last_run)));
  std::vector<TaskTimes> out;
  for (const db::Row& row : conn.query(r.sql, r.params)) {
    TaskTimes times;
    times.id = or_default([&] { return row.get_opt_i64("id"); }, times.id);
    times.schedule = or_default([&] { return row.get_opt_string("schedule"); }, times.schedule);
    times.last_run_at = or_default([&] { return std::optional(row.get_opt_timestamp("last_run_at")); },
                                   std::optional<db::Timestamp>());
    out.push_back(std::move(times));
  }
  return out;
}

}  // namespace tavrin::query_builder::dashboard_recurring
