/*
 * Defines the columns of the eleven tables as TableDefs, with the table names taken from
 * TableConfig. Small helpers build the columns. key gives the auto-increment id, required marks a
 * column NOT NULL with an optional default, required_unique adds UNIQUE and nullable sets neither.
 * The six execution tables share execution_table, which adds a cascading foreign key to jobs.id.
 * The jobs table must therefore exist first, and setup's creation order puts it first.
 */
#include "schema_builder/tables.hpp"

#include <initializer_list>

namespace tavrin::schema_builder {
namespace {

using K = ColumnKind;

// not_null stays false here; the PRIMARY KEY clause from key_clause constrains the column instead.
Column key() { return {"id", K::AutoIncrementKey}; }

// The aggregate is positional: name, kind, not_null, unique, default.
Column required(std::string name, K kind, ColumnDefault default_value = ColumnDefault::None) {
  return {std::move(name), kind, true, false, default_value};
}

// A unique column here never gets a default.
Column required_unique(std::string name, K kind) { return {std::move(name), kind, true, true}; }

// Every flag keeps its default: no NOT NULL, no UNIQUE and no DEFAULT.
Column nullable(std::string name, K kind) { return {std::move(name), kind}; }

// The six execution tables: a key, a job_id that each job has at most once,
// and rows that go when their job goes.
TableDef execution_table(const std::string& name, const query_builder::TableConfig& tables,
                         std::initializer_list<Column> columns) {
  // id and job_id always come first, then the table's own columns in the given order. UNIQUE on
  // job_id allows one row per job in each table, while a job may still have rows in several
  // execution tables.
  TableDef table{name, {key(), required_unique("job_id", K::BigInteger)}, std::nullopt};
  table.columns.insert(table.columns.end(), columns);
  // ON DELETE CASCADE removes the execution row together with its job. Changing jobs.id is refused
  // while rows refer to it.
  table.foreign_key = ForeignKey{"job_id", tables.jobs, "id", ReferentialAction::Cascade,
                                 ReferentialAction::NoAction};
  return table;
}

}  // namespace

// Only queue_name, class_name, priority and the two timestamps are required here. An insert
// without priority gets 0, and arguments is LongText so large JSON fits on MySQL.
TableDef create_jobs_table(const query_builder::TableConfig& tables) {
  return {tables.jobs,
          {
              key(),
              required("queue_name", K::String),
              required("class_name", K::String),
              nullable("arguments", K::LongText),
              required("priority", K::Integer, ColumnDefault::Zero),
              nullable("active_job_id", K::String),
              nullable("scheduled_at", K::DateTime),
              nullable("finished_at", K::DateTime),
              nullable("concurrency_key", K::String),
              required("created_at", K::DateTime),
              required("updated_at", K::DateTime),
          },
          std::nullopt};
}

// queue_name and priority are repeated here. The (queue_name, priority, job_id) index of
// indexes.cpp is built on this table.
TableDef create_ready_executions_table(const query_builder::TableConfig& tables) {
  return execution_table(tables.ready_executions, tables,
                         {
                             required("queue_name", K::String),
                             required("priority", K::Integer, ColumnDefault::Zero),
                             required("created_at", K::DateTime),
                         });
}

// process_id is nullable, so a claim row can exist with no process recorded.
TableDef create_claimed_executions_table(const query_builder::TableConfig& tables) {
  // process_id deliberately has no foreign key: a claim may outlive its process row.
  return execution_table(tables.claimed_executions, tables,
                         {
                             nullable("process_id", K::BigInteger),
                             required("created_at", K::DateTime),
                         });
}

// scheduled_at is required here, while it is nullable in the jobs table.
TableDef create_scheduled_executions_table(const query_builder::TableConfig& tables) {
  return execution_table(tables.scheduled_executions, tables,
                         {
                             required("queue_name", K::String),
                             required("priority", K::Integer, ColumnDefault::Zero),
                             required("scheduled_at", K::DateTime),
                             required("created_at", K::DateTime),
                         });
}

// The error text is nullable LongText, so a large error fits whole on MySQL.
TableDef create_failed_executions_table(const query_builder::TableConfig& tables) {
  return execution_table(tables.failed_executions, tables,
                         {
                             nullable("error", K::LongText),
                             required("created_at", K::DateTime),
                         });
}

// concurrency_key and expires_at are both required here, while concurrency_key is nullable in the
// jobs table.
TableDef create_blocked_executions_table(const query_builder::TableConfig& tables) {
  return execution_table(tables.blocked_executions, tables,
                         {
                             required("queue_name", K::String),
                             required("priority", K::Integer, ColumnDefault::Zero),
                             required("concurrency_key", K::String),
                             required("expires_at", K::DateTime),
                             required("created_at", K::DateTime),
                         });
}

TableDef create_recurring_executions_table(const query_builder::TableConfig& tables) {
  // (task_key, run_at) is unique through an index of the set-up, not here.
  return execution_table(tables.recurring_executions, tables,
                         {
                             required("task_key", K::String),
                             required("run_at", K::DateTime),
                             required("created_at", K::DateTime),
                         });
}

// key is unique, so one row per task name. priority is nullable with no default, but
// sync_tasks_to_db writes 0 when an entry has none. static defaults to FALSE for rows that do not
// set it.
TableDef create_recurring_tasks_table(const query_builder::TableConfig& tables) {
  return {tables.recurring_tasks,
          {
              key(),
              required_unique("key", K::String),
              required("schedule", K::String),
              nullable("command", K::String),
              nullable("class_name", K::String),
              nullable("arguments", K::LongText),
              nullable("queue_name", K::String),
              nullable("priority", K::Integer),
              required("static", K::Boolean, ColumnDefault::False),
              nullable("description", K::Text),
              required("created_at", K::DateTime),
              required("updated_at", K::DateTime),
          },
          std::nullopt};
}

// queue_name is unique, so a queue has at most one pause row.
TableDef create_pauses_table(const query_builder::TableConfig& tables) {
  return {tables.pauses,
          {
              key(),
              required_unique("queue_name", K::String),
              required("created_at", K::DateTime),
          },
          std::nullopt};
}

// supervisor_id has no foreign key to this table, and name is the last column.
TableDef create_processes_table(const query_builder::TableConfig& tables) {
  return {tables.processes,
          {
              key(),
              required("kind", K::String),
              required("last_heartbeat_at", K::DateTime),
              nullable("supervisor_id", K::BigInteger),
              required("pid", K::Integer),
              nullable("hostname", K::String),
              nullable("metadata", K::LongText),
              required("created_at", K::DateTime),
              required("name", K::String),
          },
          std::nullopt};
}

// key is unique and value defaults to 0. Outside PostgreSQL, indexes on (key, value) and on
// expires_at are added. On PostgreSQL, storage tuning is applied instead.
TableDef create_semaphores_table(const query_builder::TableConfig& tables) {
  return {tables.semaphores,
          {
              key(),
              required_unique("key", K::String),
              required("value", K::Integer, ColumnDefault::Zero),
              required("expires_at", K::DateTime),
              required("created_at", K::DateTime),
              required("updated_at", K::DateTime),
          },
          std::nullopt};
}

}  // namespace tavrin::schema_builder
