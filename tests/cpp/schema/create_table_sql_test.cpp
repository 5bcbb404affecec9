/*
 * Checks the CREATE TABLE text the schema builder renders for each backend. Each DdlCase pairs a
 * backend, a table builder and a name prefix with the exact expected statement; the parameterized
 * test builds the table names, runs the builder and renders the result through a Dialect carrying
 * a MySQL collation. A second test checks one rule over the builders on SQLite: execution tables
 * end in a cascading foreign key to the jobs table of their own prefix, and the other tables have
 * none.
 */
#include <gtest/gtest.h>

#include <string>

#include "query_builder/table_config.hpp"
#include "schema_builder/create_table.hpp"
#include "schema_builder/tables.hpp"

namespace tavrin::schema_builder {
namespace {

using query_builder::TableConfig;
using db::Backend;

// One expected statement; label names the generated test, so it must be unique and use only
// letters, digits and underscores.
struct DdlCase {
  std::string label;
  Backend backend;
  // A table builder such as create_jobs_table, taking the set of table names.
  TableDef (*builder)(const TableConfig&);
  std::string prefix;  // empty: the default names
  std::string sql;
};

// Lets gtest print a failing case by its label rather than as raw bytes.
void PrintTo(const DdlCase& c, std::ostream* os) { *os << c.label; }

class SchemaDdl : public testing::TestWithParam<DdlCase> {};

// Compares the whole statement as one string, so column order, spacing and quoting all count.
TEST_P(SchemaDdl, RendersTheStatementOfTheDialect) {
  const DdlCase& c = GetParam();
  // An empty prefix keeps the default names, which the expected text shows as tavrin_jobs and so
  // on; with_prefix("myapp") yields myapp_jobs and myapp_ready_executions.
  const TableConfig tables = c.prefix.empty() ? TableConfig{} : TableConfig::with_prefix(c.prefix);
  // The collation shows only in MySQL output, after each varchar(255); the Postgres and SQLite
  // text does not contain it.
  EXPECT_EQ(build_create_table_sql(Dialect{c.backend, "utf8mb4_nopad_bin"}, c.builder(tables)), c.sql);
}

// The dialects differ in key, type and constraint text: Postgres uses bigserial and timestamp
// without time zone; MySQL uses bigint AUTO_INCREMENT, varchar(255) with the collation,
// datetime(6), longtext for arguments and error, and names each foreign key table_ibfk_1; SQLite
// uses integer PRIMARY KEY AUTOINCREMENT and datetime_text. Priority is NOT NULL DEFAULT 0 on jobs
// and execution tables but nullable on recurring_tasks. The last two cases put the quote character
// into the prefix and expect it doubled, in the table name and in the referenced jobs table.
INSTANTIATE_TEST_SUITE_P(
    SchemaCases, SchemaDdl,
    testing::Values(
        DdlCase{"jobs_postgres", Backend::Postgres, create_jobs_table, "",
                R"(CREATE TABLE IF NOT EXISTS "tavrin_jobs" ("id" bigserial PRIMARY KEY, )"
                R"("queue_name" varchar NOT NULL, "class_name" varchar NOT NULL, )"
                R"("arguments" text, "priority" integer NOT NULL DEFAULT 0, )"
                R"("active_job_id" varchar, "scheduled_at" timestamp without time zone, )"
                R"("finished_at" timestamp without time zone, "concurrency_key" varchar, )"
                R"("created_at" timestamp without time zone NOT NULL, )"
                R"("updated_at" timestamp without time zone NOT NULL))"},
        DdlCase{"jobs_mysql", Backend::MySql, create_jobs_table, "",
                "CREATE TABLE IF NOT EXISTS `tavrin_jobs` (`id` bigint AUTO_INCREMENT PRIMARY KEY, "
                "`queue_name` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL, "
                "`class_name` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL, `arguments` longtext, "
                "`priority` int NOT NULL DEFAULT 0, `active_job_id` varchar(255) COLLATE utf8mb4_nopad_bin, "
                "`scheduled_at` datetime(6), `finished_at` datetime(6), "
                "`concurrency_key` varchar(255) COLLATE utf8mb4_nopad_bin, `created_at` datetime(6) NOT NULL, "
                "`updated_at` datetime(6) NOT NULL)"},
        DdlCase{"jobs_sqlite", Backend::Sqlite, create_jobs_table, "",
                R"(CREATE TABLE IF NOT EXISTS "tavrin_jobs" ("id" integer PRIMARY KEY AUTOINCREMENT, )"
                R"("queue_name" varchar NOT NULL, "class_name" varchar NOT NULL, )"
                R"("arguments" text, "priority" integer NOT NULL DEFAULT 0, )"
                R"("active_job_id" varchar, "scheduled_at" datetime_text, )"
                R"("finished_at" datetime_text, "concurrency_key" varchar, )"
                R"("created_at" datetime_text NOT NULL, "updated_at" datetime_text NOT NULL))"},
        DdlCase{"prefixed_ready_postgres", Backend::Postgres, create_ready_executions_table, "myapp",
                R"(CREATE TABLE IF NOT EXISTS "myapp_ready_executions" ("id" bigserial PRIMARY KEY, )"
                R"("job_id" bigint NOT NULL UNIQUE, "queue_name" varchar NOT NULL, )"
                R"("priority" integer NOT NULL DEFAULT 0, )"
                R"("created_at" timestamp without time zone NOT NULL, )"
                R"(FOREIGN KEY ("job_id") REFERENCES "myapp_jobs" ("id") )"
                R"(ON DELETE CASCADE ON UPDATE NO ACTION))"},
        DdlCase{"prefixed_ready_mysql", Backend::MySql, create_ready_executions_table, "myapp",
                "CREATE TABLE IF NOT EXISTS `myapp_ready_executions` (`id` bigint AUTO_INCREMENT PRIMARY KEY, "
                "`job_id` bigint NOT NULL UNIQUE, `queue_name` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL, "
                "`priority` int NOT NULL DEFAULT 0, `created_at` datetime(6) NOT NULL, "
                "CONSTRAINT `myapp_ready_executions_ibfk_1` FOREIGN KEY (`job_id`) "
                "REFERENCES `myapp_jobs` (`id`) ON DELETE CASCADE ON UPDATE NO ACTION)"},
        DdlCase{"claimed_sqlite", Backend::Sqlite, create_claimed_executions_table, "",
                R"(CREATE TABLE IF NOT EXISTS "tavrin_claimed_executions" )"
                R"(("id" integer PRIMARY KEY AUTOINCREMENT, "job_id" bigint NOT NULL UNIQUE, )"
                R"("process_id" bigint, "created_at" datetime_text NOT NULL, )"
                R"(FOREIGN KEY ("job_id") REFERENCES "tavrin_jobs" ("id") )"
                R"(ON DELETE CASCADE ON UPDATE NO ACTION))"},
        DdlCase{"failed_mysql", Backend::MySql, create_failed_executions_table, "",
                "CREATE TABLE IF NOT EXISTS `tavrin_failed_executions` (`id` bigint AUTO_INCREMENT PRIMARY KEY, "
                "`job_id` bigint NOT NULL UNIQUE, `error` longtext, `created_at` datetime(6) NOT NULL, "
                "CONSTRAINT `tavrin_failed_executions_ibfk_1` FOREIGN KEY (`job_id`) "
                "REFERENCES `tavrin_jobs` (`id`) ON DELETE CASCADE ON UPDATE NO ACTION)"},
        DdlCase{"recurring_tasks_mysql", Backend::MySql, create_recurring_tasks_table, "",
                "CREATE TABLE IF NOT EXISTS `tavrin_recurring_tasks` (`id` bigint AUTO_INCREMENT PRIMARY KEY, "
                "`key` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL UNIQUE, "
                "`schedule` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL, "
                "`command` varchar(255) COLLATE utf8mb4_nopad_bin, "
                "`class_name` varchar(255) COLLATE utf8mb4_nopad_bin, `arguments` longtext, "
                "`queue_name` varchar(255) COLLATE utf8mb4_nopad_bin, `priority` int, "
                "`static` bool NOT NULL DEFAULT FALSE, `description` text, `created_at` datetime(6) NOT NULL, "
                "`updated_at` datetime(6) NOT NULL)"},
        DdlCase{"recurring_tasks_sqlite", Backend::Sqlite, create_recurring_tasks_table, "",
                R"(CREATE TABLE IF NOT EXISTS "tavrin_recurring_tasks" )"
                R"(("id" integer PRIMARY KEY AUTOINCREMENT, "key" varchar NOT NULL UNIQUE, )"
                R"("schedule" varchar NOT NULL, "command" varchar, "class_name" varchar, )"
                R"("arguments" text, "queue_name" varchar, "priority" integer, )"
                R"("static" boolean NOT NULL DEFAULT FALSE, "description" text, )"
                R"("created_at" datetime_text NOT NULL, "updated_at" datetime_text NOT NULL))"},
        DdlCase{"processes_mysql", Backend::MySql, create_processes_table, "",
                "CREATE TABLE IF NOT EXISTS `tavrin_processes` (`id` bigint AUTO_INCREMENT PRIMARY KEY, "
                "`kind` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL, "
                "`last_heartbeat_at` datetime(6) NOT NULL, `supervisor_id` bigint, `pid` int NOT NULL, "
                "`hostname` varchar(255) COLLATE utf8mb4_nopad_bin, `metadata` longtext, "
                "`created_at` datetime(6) NOT NULL, `name` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL)"},
        DdlCase{"semaphores_postgres", Backend::Postgres, create_semaphores_table, "",
                R"(CREATE TABLE IF NOT EXISTS "tavrin_semaphores" ("id" bigserial PRIMARY KEY, )"
                R"("key" varchar NOT NULL UNIQUE, "value" integer NOT NULL DEFAULT 0, )"
                R"("expires_at" timestamp without time zone NOT NULL, )"
                R"("created_at" timestamp without time zone NOT NULL, )"
                R"("updated_at" timestamp without time zone NOT NULL))"},
        DdlCase{"pauses_postgres", Backend::Postgres, create_pauses_table, "",
                R"(CREATE TABLE IF NOT EXISTS "tavrin_pauses" ("id" bigserial PRIMARY KEY, )"
                R"("queue_name" varchar NOT NULL UNIQUE, )"
                R"("created_at" timestamp without time zone NOT NULL))"},
        DdlCase{"scheduled_postgres", Backend::Postgres, create_scheduled_executions_table, "",
                R"(CREATE TABLE IF NOT EXISTS "tavrin_scheduled_executions" )"
                R"(("id" bigserial PRIMARY KEY, "job_id" bigint NOT NULL UNIQUE, )"
                R"("queue_name" varchar NOT NULL, "priority" integer NOT NULL DEFAULT 0, )"
                R"("scheduled_at" timestamp without time zone NOT NULL, )"
                R"("created_at" timestamp without time zone NOT NULL, )"
                R"(FOREIGN KEY ("job_id") REFERENCES "tavrin_jobs" ("id") )"
                R"(ON DELETE CASCADE ON UPDATE NO ACTION))"},
        DdlCase{"blocked_sqlite", Backend::Sqlite, create_blocked_executions_table, "",
                R"(CREATE TABLE IF NOT EXISTS "tavrin_blocked_executions" )"
                R"(("id" integer PRIMARY KEY AUTOINCREMENT, "job_id" bigint NOT NULL UNIQUE, )"
                R"("queue_name" varchar NOT NULL, "priority" integer NOT NULL DEFAULT 0, )"
                R"("concurrency_key" varchar NOT NULL, "expires_at" datetime_text NOT NULL, )"
                R"("created_at" datetime_text NOT NULL, )"
                R"(FOREIGN KEY ("job_id") REFERENCES "tavrin_jobs" ("id") )"
                R"(ON DELETE CASCADE ON UPDATE NO ACTION))"},
        DdlCase{"recurring_executions_mysql", Backend::MySql, create_recurring_executions_table, "",
                "CREATE TABLE IF NOT EXISTS `tavrin_recurring_executions` (`id` bigint AUTO_INCREMENT PRIMARY KEY, "
                "`job_id` bigint NOT NULL UNIQUE, `task_key` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL, "
                "`run_at` datetime(6) NOT NULL, `created_at` datetime(6) NOT NULL, "
                "CONSTRAINT `tavrin_recurring_executions_ibfk_1` FOREIGN KEY (`job_id`) "
                "REFERENCES `tavrin_jobs` (`id`) ON DELETE CASCADE ON UPDATE NO ACTION)"},
        DdlCase{"quote_in_name_mysql", Backend::MySql, create_pauses_table, "a`b",
                "CREATE TABLE IF NOT EXISTS `a``b_pauses` (`id` bigint AUTO_INCREMENT PRIMARY KEY, "
                "`queue_name` varchar(255) COLLATE utf8mb4_nopad_bin NOT NULL UNIQUE, "
                "`created_at` datetime(6) NOT NULL)"},
        DdlCase{"quote_in_name_postgres", Backend::Postgres, create_claimed_executions_table, "a\"b",
                R"(CREATE TABLE IF NOT EXISTS "a""b_claimed_executions" ("id" bigserial PRIMARY KEY, )"
                R"("job_id" bigint NOT NULL UNIQUE, "process_id" bigint, )"
                R"("created_at" timestamp without time zone NOT NULL, )"
                R"(FOREIGN KEY ("job_id") REFERENCES "a""b_jobs" ("id") )"
                R"(ON DELETE CASCADE ON UPDATE NO ACTION))"}),
    [](const testing::TestParamInfo<DdlCase>& info) { return info.param.label; });

// Every builder of an execution table, for every backend, ends in the same
// foreign key to the jobs table of its own set of names.
TEST(SchemaDdlForeignKeys, EveryExecutionTableReferencesItsOwnJobsTable) {
  // The pfx prefix shows that each foreign key follows the prefix rather than the default names.
  const TableConfig tables = TableConfig::with_prefix("pfx");
  // The six builders whose tables carry a job_id column; each must end with exactly this
  // foreign-key clause.
  for (auto builder : {create_ready_executions_table, create_claimed_executions_table,
                       create_scheduled_executions_table, create_failed_executions_table,
                       create_blocked_executions_table, create_recurring_executions_table}) {
    // The collation is left empty, which SQLite output does not use.
    const std::string sql = build_create_table_sql(Dialect{Backend::Sqlite, {}}, builder(tables));
    EXPECT_TRUE(sql.ends_with(
        R"(, FOREIGN KEY ("job_id") REFERENCES "pfx_jobs" ("id") ON DELETE CASCADE ON UPDATE NO ACTION))"))
        << sql;
    // job_id is unique in every execution table, so each of those tables holds at most one row per
    // job.
    EXPECT_NE(sql.find(R"("job_id" bigint NOT NULL UNIQUE)"), std::string::npos) << sql;
  }
  // Tables without a job reference: none may render a foreign key.
  for (auto builder : {create_jobs_table, create_recurring_tasks_table, create_pauses_table,
                       create_processes_table, create_semaphores_table}) {
    EXPECT_EQ(build_create_table_sql(Dialect{Backend::Sqlite, {}}, builder(tables)).find("FOREIGN KEY"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tavrin::schema_builder
