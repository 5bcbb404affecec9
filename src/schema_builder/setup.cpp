/*
 * Builds the schema under SetupLock. It reads the server dialect, creates the eleven tables in
 * kCreationOrder, then tries every index and finally applies the PostgreSQL storage tuning. A
 * table failure propagates at once. Index failures are held back so the tuning still runs, and the
 * first is thrown last. The guard's destructor releases the lock on every exit.
 */
#include "schema_builder/setup.hpp"

#include <array>
#include <optional>
#include <string>

#include "db/error.hpp"
#include "db/quote.hpp"
#include "logging/log.hpp"
#include "schema_builder/create_table.hpp"
#include "schema_builder/indexes.hpp"
#include "schema_builder/probe.hpp"
#include "schema_builder/setup_lock.hpp"
#include "schema_builder/tables.hpp"

namespace tavrin::schema_builder {
namespace {

using TableBuilder = TableDef (*)(const query_builder::TableConfig&);

// The jobs table first: every execution table refers to it.
constexpr std::array<TableBuilder, 11> kCreationOrder{
    create_jobs_table,
    create_recurring_tasks_table,
    create_processes_table,
    create_semaphores_table,
    create_pauses_table,
    create_ready_executions_table,
    create_claimed_executions_table,
    create_blocked_executions_table,
    create_scheduled_executions_table,
    create_failed_executions_table,
    create_recurring_executions_table,
};

}  // namespace

void setup_database(db::Connection& conn, const query_builder::TableConfig& tables) {
  // The lock is taken before any statement and is held until the function returns or throws.
  const SetupLock lock(conn, tables);
  // The dialect is read after the lock is taken. Only MySQL needs an extra query for it.
  const Dialect dialect = server_dialect(conn);
  for (TableBuilder build : kCreationOrder) execute_create_table(conn, dialect, build(tables));
  // The error is kept rather than thrown, so the tuning below still runs.
  std::optional<db::DbError> index_failure = create_indexes(conn, tables);
  tune_storage_parameters(conn, tables);
  // This is thrown after the tuning, while the lock is still held.
  if (index_failure) throw *std::move(index_failure);
}

std::optional<db::DbError> create_indexes(db::Connection& conn, const query_builder::TableConfig& tables) {
  const db::Backend backend = conn.backend();
  std::optional<db::DbError> first_failure;
  // Indexes are tried in the order of index_definitions, and a failure does not stop the loop.
  for (const IndexDef& index : index_definitions(backend, tables)) {
    try {
      conn.execute(build_create_index_sql(backend, index));
    } catch (const db::DbError& e) {
      // MySQL cannot say IF NOT EXISTS; an index from an earlier set-up is fine.
      if (e.kind() == db::ErrorKind::AlreadyExists) continue;
      // Rows that break the scheduler's duplicate-run detection: say which.
      if (index.unique && e.kind() == db::ErrorKind::UniqueViolation) {
        TAVRIN_LOG_WARN("tavrin::schema_builder",
                        "Failed to create unique index for recurring_executions: {}. This may cause "
                        "scheduler race condition handling to fail. Check for duplicate (task_key, "
                        "run_at) data.",
                        e.what());
      }
      // One index that cannot be built leaves the others worth building.
      if (!first_failure) first_failure = e;
    }
  }
  // This is nullopt when every index was created or already existed.
  return first_failure;
}

void tune_storage_parameters(db::Connection& conn, const query_builder::TableConfig& tables) {
  // On other backends nothing runs.
  if (conn.backend() != db::Backend::Postgres) return;
  std::string sql = "ALTER TABLE ";
  db::append_quoted_ident(sql, db::Backend::Postgres, tables.semaphores);
  // fillfactor 70 leaves about 30% of each page free for updated rows. With the scale factor at 0,
  // autovacuum starts after a fixed 1000 dead tuples, whatever the table's size.
  sql += " SET (fillfactor = 70, autovacuum_vacuum_scale_factor = 0, "
         "autovacuum_vacuum_threshold = 1000)";
  try {
    conn.execute(sql);
  } catch (const db::DbError& e) {
    // This is only logged: the schema is usable without the tuning.
    TAVRIN_LOG_WARN("tavrin::schema_builder",
                    "Could not set storage parameters on {}: {}. The table still works, but under "
                    "sustained concurrency-key churn it may accumulate dead tuples faster than "
                    "autovacuum reclaims them.",
                    tables.semaphores, e.what());
  }
}

}  // namespace tavrin::schema_builder
