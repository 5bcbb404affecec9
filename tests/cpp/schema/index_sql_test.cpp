/*
 * Checks the index list that index_definitions builds for each backend and the CREATE INDEX text
 * that build_create_index_sql renders from each entry. The tests compare the exact PostgreSQL
 * statements for the default configuration, the two extra semaphores indexes on SQLite, and MySQL
 * quoting, which doubles a backtick in the prefix and drops IF NOT EXISTS. They also check that
 * exactly one index is unique and that names built from long prefixes fit each backend's
 * identifier limit and stay distinct.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "query_builder/identifier_length.hpp"
#include "query_builder/table_config.hpp"
#include "schema_builder/indexes.hpp"

namespace tavrin::schema_builder {
namespace {

using query_builder::TableConfig;
using db::Backend;

// Keeps the order that index_definitions returns, so tests can pick statements by position; each
// definition gives one statement.
std::vector<std::string> rendered(Backend backend, const TableConfig& tables) {
  std::vector<std::string> out;
  for (const IndexDef& index : index_definitions(backend, tables)) {
    out.push_back(build_create_index_sql(backend, index));
  }
  return out;
}

TEST(SchemaIndexSql, PostgresCreatesFourteenAndNoneOnSemaphores) {
  // The default TableConfig gives the names below. The vector comparison also fixes the order and
  // the count of fourteen, with no semaphores entry on PostgreSQL.
  EXPECT_EQ(rendered(Backend::Postgres, TableConfig{}),
            (std::vector<std::string>{
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_jobs_queue_priority" ON "tavrin_jobs" ("queue_name", "priority"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_jobs_class_name" ON "tavrin_jobs" ("class_name", "id"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_jobs_finished_at_created_at" ON "tavrin_jobs" ("finished_at", "created_at"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_jobs_created_at_queue_class" ON "tavrin_jobs" ("created_at", "queue_name", "class_name", "finished_at"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_failed_executions_created_at" ON "tavrin_failed_executions" ("created_at"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_ready_executions_queue_priority_job" ON "tavrin_ready_executions" ("queue_name", "priority", "job_id"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_blocked_executions_key_priority_job" ON "tavrin_blocked_executions" ("concurrency_key", "priority", "job_id"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_blocked_executions_expires_at_key" ON "tavrin_blocked_executions" ("expires_at", "concurrency_key"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_scheduled_executions_dispatch" ON "tavrin_scheduled_executions" ("scheduled_at", "priority", "job_id"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_ready_executions_priority_job" ON "tavrin_ready_executions" ("priority", "job_id"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_claimed_executions_process_job" ON "tavrin_claimed_executions" ("process_id", "job_id"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_processes_kind" ON "tavrin_processes" ("kind"))",
                R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_processes_last_heartbeat" ON "tavrin_processes" ("last_heartbeat_at"))",
                R"(CREATE UNIQUE INDEX IF NOT EXISTS "index_tavrin_recurring_executions_on_task_key_and_run_at" ON "tavrin_recurring_executions" ("task_key", "run_at"))",
            }));
}

TEST(SchemaIndexSql, SqliteAddsTheTwoSemaphoreIndexes) {
  const auto sql = rendered(Backend::Sqlite, TableConfig{});
  // SQLite gets the fourteen PostgreSQL statements first, then the two semaphores ones at
  // positions 14 and 15, so the size is 16.
  ASSERT_EQ(sql.size(), 16u);
  EXPECT_EQ(sql[14], R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_semaphores_key_value" ON "tavrin_semaphores" ("key", "value"))");
  EXPECT_EQ(sql[15], R"(CREATE INDEX IF NOT EXISTS "idx_tavrin_semaphores_expires_at" ON "tavrin_semaphores" ("expires_at"))");
}

TEST(SchemaIndexSql, MysqlQuotesWithBackticksWithoutIfNotExists) {
  // The prefix holds a backtick, which backtick quoting doubles, so "my`app" appears as my``app in
  // both the index name and the table name.
  const auto sql = rendered(Backend::MySql, TableConfig::with_prefix("my`app"));
  ASSERT_EQ(sql.size(), 16u);
  // Positions follow the PostgreSQL list: 1 is the class_name index, 13 the unique recurring one
  // and 15 the last semaphores index.
  EXPECT_EQ(sql[1], "CREATE INDEX `idx_my``app_jobs_class_name` ON `my``app_jobs` (`class_name`, `id`)");
  EXPECT_EQ(sql[13],
            "CREATE UNIQUE INDEX `index_my``app_recurring_executions_on_task_key_and_run_at` "
            "ON `my``app_recurring_executions` (`task_key`, `run_at`)");
  EXPECT_EQ(sql[15], "CREATE INDEX `idx_my``app_semaphores_expires_at` ON `my``app_semaphores` (`expires_at`)");
}

TEST(SchemaIndexSql, OnlyTheRecurringRunIndexIsUnique) {
  for (Backend backend : {Backend::Postgres, Backend::MySql, Backend::Sqlite}) {
    // With prefix "p", only the recurring run index, named index_p_..., may have unique set; this
    // is checked on each of the three backends.
    for (const IndexDef& index : index_definitions(backend, TableConfig::with_prefix("p"))) {
      EXPECT_EQ(index.unique, index.name == "index_p_recurring_executions_on_task_key_and_run_at")
          << index.name;
    }
  }
}

// The longest prefixes each backend takes; SQLite has no limit.
TEST(SchemaIndexSql, NamesOfLongPrefixesFitAndStayDistinct) {
  struct Case {
    Backend backend;
    std::string prefix;
  };
  // Prefix lengths are 42 characters for PostgreSQL and 43 for MySQL, plus a short MySQL prefix of
  // 15 for comparison.
  for (const Case& c : {Case{Backend::Postgres, std::string(42, 'p')}, Case{Backend::MySql, std::string(43, 'p')},
                        Case{Backend::MySql, std::string(15, 'p')}}) {
    std::set<std::string> names;
    for (const IndexDef& index : index_definitions(c.backend, TableConfig::with_prefix(c.prefix))) {
      // max_identifier_length is dereferenced without a check, so it must hold a value for
      // PostgreSQL and MySQL.
      EXPECT_LE(query_builder::identifier_length(c.backend, index.name), *query_builder::max_identifier_length(c.backend))
          << index.name;
      // Any shortening must keep the start of the name, so each name still begins with its idx_ or
      // index_ marker followed by the prefix.
      EXPECT_TRUE(index.name.starts_with("idx_p") || index.name.starts_with("index_p")) << index.name;
      names.insert(index.name);
    }
    // The set drops duplicates, so a collision caused by shortening would leave fewer than 14
    // names on PostgreSQL or 16 on MySQL.
    EXPECT_EQ(names.size(), c.backend == Backend::Postgres ? 14u : 16u) << c.prefix;
  }
  // A 200-character prefix is kept whole in the last semaphores name, which shows that SQLite
  // names are not shortened.
  const std::string sqlite_prefix(200, 'p');
  EXPECT_EQ(index_definitions(Backend::Sqlite, TableConfig::with_prefix(sqlite_prefix)).back().name,
            "idx_" + sqlite_prefix + "_semaphores_expires_at");
}

}  // namespace
}  // namespace tavrin::schema_builder
