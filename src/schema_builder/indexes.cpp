#include "schema_builder/indexes.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "query_builder/identifier_length.hpp"
#include "query_builder/index_names.hpp"

namespace tavrin::schema_builder {

std::vector<IndexDef> index_definitions(db::Backend backend, const query_builder::TableConfig& t) {
  auto idx = [backend](std::string_view suffix, const std::string& table, std::vector<std::string> columns) {
    return IndexDef{query_builder::index_name(backend, table, suffix), table, std::move(columns)};
  };
  std::vector<IndexDef> defs{
      idx("queue_priority", t.jobs, {"queue_name", "priority"}),
      // With the id, a class filter joined to an execution table reads the
      // index alone (PostgreSQL; the other backends carry the key anyway).
      idx("class_name", t.jobs, {"class_name", "id"}),
      // The dashboard's windows read these alone, never the rows: jobs
      // finished in a window with their durations, and jobs created in a
      // window by queue and class with whether they finished. A finish
      // already rewrites the finished_at entries; finished_at in the second
      // is one more entry to move.
      idx("finished_at_created_at", t.jobs, {"finished_at", "created_at"}),
      idx("created_at_queue_class", t.jobs, {"created_at", "queue_name", "class_name", "finished_at"}),
      // The failed jobs page walking failures newest first, ten at a time.
      idx("created_at", t.failed_executions, {"created_at"}),
      idx("queue_priority_job", t.ready_executions, {"queue_name", "priority", "job_id"}),
      idx("key_priority_job", t.blocked_executions, {"concurrency_key", "priority", "job_id"}),
      idx("expires_at_key", t.blocked_executions, {"expires_at", "concurrency_key"}),
      idx("dispatch", t.scheduled_executions, {"scheduled_at", "priority", "job_id"}),
      idx("priority_job", t.ready_executions, {"priority", "job_id"}),
      idx("process_job", t.claimed_executions, {"process_id", "job_id"}),
      idx("kind", t.processes, {"kind"}),
      idx("last_heartbeat", t.processes, {"last_heartbeat_at"}),
      // Two schedulers racing for the same run rely on this one being unique.
      IndexDef{query_builder::fit_identifier(
                   backend, fmt::format("index_{}_on_task_key_and_run_at", t.recurring_executions)),
               t.recurring_executions, {"task_key", "run_at"}, true},
  };
  if (backend != db::Backend::Postgres) {
    defs.push_back(idx("key_value", t.semaphores, {"key", "value"}));
    defs.push_back(idx("expires_at", t.semaphores, {"expires_at"}));
  }
  return defs;
}

std::string build_create_index_sql(db::Backend backend, const IndexDef& index) {
  std::string sql = index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  if (backend != db::Backend::MySql) sql += "IF NOT EXISTS ";
  db::append_quoted_ident(sql, backend, index.name);
  sql += " ON ";
  db::append_quoted_ident(sql, backend, index.table);
  sql += " (";
  const char* separator = "";
  for (const std::string& column : index.columns) {
    sql += separator;
    db::append_quoted_ident(sql, backend, column);
    separator = ", ";
  }
  sql += ')';
  return sql;
}

}  // namespace tavrin::schema_builder
