/*
 * Runs setup_database against live SQLite, PostgreSQL and MySQL servers through the fixtures in
 * schema_db_fixture.hpp, then reads back the server catalogs and the behavior of the tables. The
 * shared suite checks rerunning the setup, foreign keys and cascades, unique keys, column
 * defaults, the table probe, recovery after duplicate recurring runs and after a foreign jobs
 * table, decoding of stored rows, binary comparison of text, microsecond times and long prefixes.
 * The tests expect the prefixed tables not to exist before they call setup_database. Two
 * single-backend fixtures add checks for PostgreSQL storage parameters and for MySQL column types
 * and collations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/quote.hpp"
#include "entities/tavrin_blocked_executions.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "entities/tavrin_failed_executions.hpp"
#include "entities/tavrin_jobs.hpp"
#include "entities/tavrin_pauses.hpp"
#include "entities/tavrin_processes.hpp"
#include "entities/tavrin_ready_executions.hpp"
#include "entities/tavrin_scheduled_executions.hpp"
#include "logging/capture.hpp"
#include "schema_builder/create_table.hpp"
#include "schema_builder/indexes.hpp"
#include "schema_builder/probe.hpp"
#include "schema_builder/setup.hpp"
#include "schema_builder/tables.hpp"
#include "schema_db_fixture.hpp"

namespace tavrin::schema_test {
namespace {

using query_builder::TableConfig;
using db::Backend;
using db::Null;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;
namespace sb = schema_builder;

// The minimal row of each execution table for one job.
struct ExecutionTable {
  // Names the table in reports.
  std::string label;
  // Pointer to member that selects this table's name in any TableConfig, so the same entry works
  // for every prefix.
  std::string TableConfig::*field;
  // Builds the minimal row that refers to job_id at time t; that job must already exist in the
  // jobs table.
  Cells (*cells)(std::int64_t job_id, db::Timestamp t);
};

// Holds the six execution tables in one static list, so the cascade, unique and default tests
// iterate the same set.
const std::vector<ExecutionTable>& execution_tables() {
  static const std::vector<ExecutionTable> tables{
      {"ready", &TableConfig::ready_executions,
       [](std::int64_t job, db::Timestamp t) {
         return Cells{{"job_id", job}, {"queue_name", std::string("q")}, {"created_at", t}};
       }},
      {"claimed", &TableConfig::claimed_executions,
       [](std::int64_t job, db::Timestamp t) { return Cells{{"job_id", job}, {"created_at", t}}; }},
      {"scheduled", &TableConfig::scheduled_executions,
       [](std::int64_t job, db::Timestamp t) {
         return Cells{{"job_id", job}, {"queue_name", std::string("q")}, {"scheduled_at", t}, {"created_at", t}};
       }},
      {"failed", &TableConfig::failed_executions,
       [](std::int64_t job, db::Timestamp t) { return Cells{{"job_id", job}, {"created_at", t}}; }},
      {"blocked", &TableConfig::blocked_executions,
       [](std::int64_t job, db::Timestamp t) {
         return Cells{{"job_id", job}, {"queue_name", std::string("q")}, {"concurrency_key", std::string("k")},
                      {"expires_at", t}, {"created_at", t}};
       }},
      {"recurring", &TableConfig::recurring_executions,
       [](std::int64_t job, db::Timestamp t) {
         // task_key depends on the job, so jobs 1 and 2 at the same t give task-1 and task-2 and
         // do not collide on the unique (task_key, run_at) index.
         return Cells{{"job_id", job}, {"task_key", "task-" + std::to_string(job)}, {"run_at", t}, {"created_at", t}};
       }},
  };
  return tables;
}

// Sets only the required job columns; every other column takes its default or NULL.
Cells job_cells(std::int64_t id, db::Timestamp t) {
  return {{"id", id}, {"queue_name", std::string("q")}, {"class_name", std::string("Job")},
          {"created_at", t}, {"updated_at", t}};
}

std::vector<std::string> expected_index_names(Backend backend, const TableConfig& t) {
  // Same order as index_definitions; on the non-PostgreSQL backends the two semaphores indexes are
  // appended.
  std::vector<std::string> names{
      "idx_" + t.jobs + "_queue_priority",
      "idx_" + t.jobs + "_class_name",
      "idx_" + t.jobs + "_finished_at_created_at",
      "idx_" + t.jobs + "_created_at_queue_class",
      "idx_" + t.failed_executions + "_created_at",
      "idx_" + t.ready_executions + "_queue_priority_job",
      "idx_" + t.blocked_executions + "_key_priority_job",
      "idx_" + t.blocked_executions + "_expires_at_key",
      "idx_" + t.scheduled_executions + "_dispatch",
      "idx_" + t.ready_executions + "_priority_job",
      "idx_" + t.claimed_executions + "_process_job",
      "idx_" + t.processes + "_kind",
      "idx_" + t.processes + "_last_heartbeat",
      "index_" + t.recurring_executions + "_on_task_key_and_run_at",
  };
  if (backend != Backend::Postgres) {
    names.push_back("idx_" + t.semaphores + "_key_value");
    names.push_back("idx_" + t.semaphores + "_expires_at");
  }
  return names;
}

class SchemaDatabase : public SchemaOnEveryBackend {
 protected:
  // Secondary indexes (ours, not those behind keys) of the tables under `t`'s prefix.
  std::vector<std::string> index_names(db::Connection& c, const TableConfig& t) {
    // Drops the four letters "jobs" from the jobs name and adds %. For example, "tavrin_jobs"
    // gives the LIKE pattern "tavrin_%", which matches every table under the prefix.
    const std::string pattern = t.jobs.substr(0, t.jobs.size() - 4) + "%";
    std::string sql;
    switch (backend()) {
      case Backend::Postgres:
        sql = "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND tablename LIKE $1";
        break;
      case Backend::MySql:
        // STATISTICS has one row per indexed column, so DISTINCT folds a multi-column index into
        // one name.
        sql = "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS "
              "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME LIKE ?";
        break;
      case Backend::Sqlite:
        sql = "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name LIKE ?";
        break;
    }
    std::vector<std::string> names = texts(c, sql, {pattern});
    // Keeps only idx_ and index_ names, which drops the indexes the servers build for keys, such
    // as PRIMARY on MySQL, _pkey on PostgreSQL and sqlite_autoindex_ on SQLite.
    std::erase_if(names, [](const std::string& n) { return !n.starts_with("idx_") && !n.starts_with("index_"); });
    return names;
  }

  // "<referenced table> <on delete>/<on update>" for each foreign key of `table`.
  std::vector<std::string> foreign_keys(db::Connection& c, const std::string& table) {
    switch (backend()) {
      case Backend::Postgres:
        // PostgreSQL stores referential actions as letter codes; 'c' becomes CASCADE and 'a'
        // becomes NO ACTION, matching the words MySQL and SQLite report. Any other code stays a
        // letter and fails the comparison.
        return texts(c,
                     "SELECT r.relname::text || ' ' || "
                     "CASE k.confdeltype WHEN 'c' THEN 'CASCADE' ELSE k.confdeltype::text END || '/' || "
                     "CASE k.confupdtype WHEN 'a' THEN 'NO ACTION' ELSE k.confupdtype::text END "
                     "FROM pg_constraint k JOIN pg_class t ON t.oid = k.conrelid "
                     "JOIN pg_class r ON r.oid = k.confrelid "
                     "WHERE k.contype = 'f' AND t.relname = $1",
                     {table});
      case Backend::MySql:
        return texts(c,
                     "SELECT CONCAT(REFERENCED_TABLE_NAME, ' ', DELETE_RULE, '/', UPDATE_RULE) "
                     "FROM information_schema.REFERENTIAL_CONSTRAINTS "
                     "WHERE CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                     {table});
      case Backend::Sqlite:
        return texts(c, "SELECT \"table\" || ' ' || on_delete || '/' || on_update FROM pragma_foreign_key_list(?)",
                     {table});
    }
    // Reached only for a backend value outside the three cases.
    return {};
  }

  // Creates the eleven tables, jobs first because the others refer to it, but not through
  // setup_database. Rows that break the recurring-run unique index can therefore be inserted
  // before setup_database tries to build it.
  void create_tables_only(db::Connection& c, const TableConfig& t) {
    // The dialect is read from the server, for example the MySQL key collation that is checked
    // later in this file.
    const sb::Dialect dialect = sb::server_dialect(c);
    for (auto build : {sb::create_jobs_table, sb::create_recurring_tasks_table, sb::create_processes_table,
                       sb::create_semaphores_table, sb::create_pauses_table, sb::create_ready_executions_table,
                       sb::create_claimed_executions_table, sb::create_blocked_executions_table,
                       sb::create_scheduled_executions_table, sb::create_failed_executions_table,
                       sb::create_recurring_executions_table}) {
      sb::execute_create_table(c, dialect, build(t));
    }
  }
};

TEST_P(SchemaDatabase, SetupTwiceSucceedsAndKeepsTheData) {
  auto c = conn();
  // The probe must report false before setup and true right after it, while the tables are still
  // empty, so it does not depend on rows.
  EXPECT_FALSE(sb::check_tables_exist(*c, tables_));
  sb::setup_database(*c, tables_);
  EXPECT_TRUE(sb::check_tables_exist(*c, tables_));  // empty, yet present
  // A row inserted between the runs must survive the second setup.
  insert(*c, tables_.jobs, job_cells(1, whole_second()));

  {
    // The capture lasts only for the block, so it records the second setup alone, at trace level,
    // and any WARN line fails.
    logging::LogCapture log(*logging::Filter::parse("trace"));
    EXPECT_NO_THROW(sb::setup_database(*c, tables_));
    // MySQL re-issues every index; an index that is already there is no failure.
    EXPECT_THAT(log.lines(), testing::Each(testing::Not(HasSubstr("WARN"))));
  }

  EXPECT_EQ(count(*c, tables_.jobs), 1);
  // UnorderedElementsAreArray also fails on an extra or missing index, so the second run must not
  // add duplicates under other names.
  EXPECT_THAT(index_names(*c, tables_), UnorderedElementsAreArray(expected_index_names(backend(), tables_)));
}

TEST_P(SchemaDatabase, ExecutionTablesReferenceThePrefixedJobsTable) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  for (const ExecutionTable& table : execution_tables()) {
    // Each execution table has exactly one foreign key; it refers to the prefixed jobs table,
    // cascades on delete and takes no action on update.
    EXPECT_EQ(foreign_keys(*c, tables_.*table.field),
              std::vector<std::string>{tables_.jobs + " CASCADE/NO ACTION"})
        << table.label;
  }
  // The remaining five tables must have no foreign keys.
  for (const std::string* name : {&tables_.jobs, &tables_.recurring_tasks, &tables_.pauses,
                                  &tables_.processes, &tables_.semaphores}) {
    EXPECT_TRUE(foreign_keys(*c, *name).empty()) << *name;
  }
}

TEST_P(SchemaDatabase, DeletingAJobDeletesItsExecutionsButNotTheOtherWayRound) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  const auto t = whole_second();
  // Two jobs, each with one row in every execution table, so a cascade shows as exactly one row
  // left.
  insert(*c, tables_.jobs, job_cells(1, t));
  insert(*c, tables_.jobs, job_cells(2, t));
  for (const ExecutionTable& table : execution_tables()) {
    insert(*c, tables_.*table.field, table.cells(1, t));
    insert(*c, tables_.*table.field, table.cells(2, t));
  }
  const std::string jobs = db::quote_ident(backend(), tables_.jobs);
  const std::string ready = db::quote_ident(backend(), tables_.ready_executions);
  // PostgreSQL uses numbered $1 placeholders and the other two backends use ?. Deleting an
  // execution row must not touch the jobs table.
  c->execute("DELETE FROM " + ready + " WHERE job_id = " + (backend() == Backend::Postgres ? "$1" : "?"),
             {std::int64_t{2}});
  EXPECT_EQ(count(*c, tables_.jobs), 2);

  // Deleting job 1 cascades to each execution table. Ready ends empty because job 2's ready row
  // was deleted above; every other table keeps job 2's row.
  c->execute("DELETE FROM " + jobs + " WHERE id = " + (backend() == Backend::Postgres ? "$1" : "?"),
             {std::int64_t{1}});
  for (const ExecutionTable& table : execution_tables()) {
    EXPECT_EQ(count(*c, tables_.*table.field), table.label == "ready" ? 0 : 1) << table.label;
  }
}

TEST_P(SchemaDatabase, UniqueColumnsRejectASecondRow) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  const auto t = whole_second();
  // Jobs 1 to 3 exist so the foreign keys accept every execution row below.
  for (std::int64_t job : {1, 2, 3}) insert(*c, tables_.jobs, job_cells(job, t));

  struct Case {
    std::string label;
    std::string table;
    Cells first, second;
  };
  std::vector<Case> cases;
  for (const ExecutionTable& table : execution_tables()) {
    // Each execution table gets job 1's row twice, and the second copy must hit a unique key.
    cases.push_back({table.label, tables_.*table.field, table.cells(1, t), table.cells(1, t)});
  }
  const Cells semaphore{{"key", std::string("k")}, {"expires_at", t}, {"created_at", t}, {"updated_at", t}};
  const Cells task{{"key", std::string("k")}, {"schedule", std::string("every hour")}, {"created_at", t},
                   {"updated_at", t}};
  const Cells pause{{"queue_name", std::string("q")}, {"created_at", t}};
  cases.push_back({"semaphore key", tables_.semaphores, semaphore, semaphore});
  cases.push_back({"recurring task key", tables_.recurring_tasks, task, task});
  cases.push_back({"paused queue", tables_.pauses, pause, pause});
  // The unique index, not a column constraint: another job, the same run.
  cases.push_back({"recurring run", tables_.recurring_executions,
                   {{"job_id", std::int64_t{2}}, {"task_key", std::string("r")}, {"run_at", t}, {"created_at", t}},
                   {{"job_id", std::int64_t{3}}, {"task_key", std::string("r")}, {"run_at", t}, {"created_at", t}}});

  // Cases run in order on the same tables, so rows from earlier cases stay in place.
  for (const Case& k : cases) {
    insert(*c, k.table, k.first);
    try {
      insert(*c, k.table, k.second);
      ADD_FAILURE() << k.label << ": second row accepted";
    } catch (const db::DbError& e) {
      // Any other DbError kind fails the expectation; an exception of another type escapes the
      // test.
      EXPECT_EQ(e.kind(), db::ErrorKind::UniqueViolation) << k.label << ": " << e.what();
    }
  }
}

TEST_P(SchemaDatabase, ColumnsLeftOutTakeTheirDefaults) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  const auto t = whole_second();
  insert(*c, tables_.jobs, job_cells(1, t));
  // No cell builder sets priority, so every priority checked below comes from the column default.
  for (const ExecutionTable& table : execution_tables()) insert(*c, tables_.*table.field, table.cells(1, t));
  insert(*c, tables_.semaphores, {{"key", std::string("k")}, {"expires_at", t}, {"created_at", t}, {"updated_at", t}});
  insert(*c, tables_.recurring_tasks,
         {{"key", std::string("k")}, {"schedule", std::string("s")}, {"created_at", t}, {"updated_at", t}});

  auto first = [&](const std::string& table) {
    // Each table here holds exactly one row, so the first row is that row.
    return *c->query_one("SELECT * FROM " + db::quote_ident(backend(), table));
  };
  for (const std::string* table : {&tables_.jobs, &tables_.ready_executions, &tables_.blocked_executions,
                                   &tables_.scheduled_executions}) {
    // get_opt_i32 returns an optional, so a NULL would be nullopt and differ from 0.
    EXPECT_EQ(first(*table).get_opt_i32("priority"), 0) << *table;
  }
  EXPECT_EQ(first(tables_.semaphores).get_opt_i32("value"), 0);
  const db::Row task = first(tables_.recurring_tasks);
  EXPECT_EQ(task.get_opt_bool("static"), false);
  // The recurring task's priority has no default and stays NULL, while static defaults to false.
  EXPECT_EQ(task.get_opt_i32("priority"), std::nullopt);
}

TEST_P(SchemaDatabase, ProbeFindsTablesUnderAMixedCasePrefix) {
  // The prefix has upper-case letters, and the probe and the LIKE lookup of index names must both
  // still find the tables.
  const TableConfig mixed = fresh_tables("MyApp");
  auto c = conn();
  EXPECT_FALSE(sb::check_tables_exist(*c, mixed));
  sb::setup_database(*c, mixed);
  EXPECT_TRUE(sb::check_tables_exist(*c, mixed));
  EXPECT_THAT(index_names(*c, mixed), UnorderedElementsAreArray(expected_index_names(backend(), mixed)));
}

TEST_P(SchemaDatabase, ProbePassesOnFailuresOtherThanAMissingTable) {
  auto c = conn();
  // A "jobs table" whose every read fails at run time.
  const std::string view = db::quote_ident(backend(), tables_.jobs);
  // The view exists under the jobs name, but any read of it fails: in SQLite the absolute value of
  // the smallest 64-bit integer overflows, and on the other servers a scalar subquery returns two
  // rows.
  c->execute("CREATE VIEW " + view +
             (backend() == Backend::Sqlite ? " AS SELECT 1 AS id WHERE abs(-9223372036854775808) > 0"
                                           : " AS SELECT 1 AS id WHERE (SELECT 1 UNION SELECT 2) = 1"));
  try {
    sb::check_tables_exist(*c, tables_);
    ADD_FAILURE() << "probe succeeded";
  } catch (const db::DbError& e) {
    // The probe must pass on this failure rather than report the table as missing, so the error
    // kind is anything but UndefinedTable.
    EXPECT_NE(e.kind(), db::ErrorKind::UndefinedTable) << e.what();
  }
  // Runs even after ADD_FAILURE, which does not leave the test.
  c->execute("DROP VIEW " + view);
}

TEST_P(SchemaDatabase, DuplicateRunsFailTheSetupAndSayWhyUntilTheyAreGone) {
  auto c = conn();
  create_tables_only(*c, tables_);
  const auto t = whole_second();
  for (std::int64_t job : {1, 2}) {
    insert(*c, tables_.jobs, job_cells(job, t));
    // Both jobs get a recurring run with the same task_key and run_at, which the unique index
    // cannot accept.
    insert(*c, tables_.recurring_executions,
           {{"job_id", job}, {"task_key", std::string("same")}, {"run_at", t}, {"created_at", t}});
  }

  {
    // The warn filter keeps only warnings and worse, and ElementsAre requires exactly one such
    // line, for the unique index.
    logging::LogCapture log(*logging::Filter::parse("warn"));
    try {
      sb::setup_database(*c, tables_);
      ADD_FAILURE() << "a set-up without the unique index succeeded";
    } catch (const db::DbError& e) {
      EXPECT_EQ(e.kind(), db::ErrorKind::UniqueViolation) << e.what();
    }
    EXPECT_THAT(log.lines(),
                testing::ElementsAre(testing::AllOf(
                    HasSubstr(" WARN tavrin::schema_builder: "),
                    HasSubstr("Failed to create unique index for recurring_executions: "),
                    HasSubstr(". This may cause scheduler race condition handling to fail. Check for "
                              "duplicate (task_key, run_at) data."))));
  }
  // Every other index is built all the same, those created after it included.
  std::vector<std::string> others = expected_index_names(backend(), tables_);
  // All indexes except the unique one must exist after the failed setup.
  std::erase(others, "index_" + tables_.recurring_executions + "_on_task_key_and_run_at");
  EXPECT_THAT(index_names(*c, tables_), UnorderedElementsAreArray(others));

  // Deleting job 2 removes its recurring row through the cascade, which clears the duplicate so
  // the next setup can build the index.
  c->execute("DELETE FROM " + db::quote_ident(backend(), tables_.jobs) + " WHERE id = " +
                 (backend() == Backend::Postgres ? "$1" : "?"),
             {std::int64_t{2}});
  EXPECT_NO_THROW(sb::setup_database(*c, tables_));
  EXPECT_THAT(index_names(*c, tables_), UnorderedElementsAreArray(expected_index_names(backend(), tables_)));
}

// A jobs table of another program under the same name: its indexes cannot be built, every
// other table and index is.
TEST_P(SchemaDatabase, AForeignJobsTableWithoutOurColumnsFailsTheSetup) {
  auto c = conn();
  // The table has id but none of the other columns that the jobs indexes name.
  c->execute("CREATE TABLE " + db::quote_ident(backend(), tables_.jobs) + " (id bigint PRIMARY KEY, title text)");
  EXPECT_THROW(sb::setup_database(*c, tables_), db::DbError);
  // Every table of the configuration, the foreign one included, exists and is empty after the
  // failed setup.
  for (const std::string_view name : tables_.names()) EXPECT_EQ(count(*c, std::string(name)), 0) << name;
  std::vector<std::string> others = expected_index_names(backend(), tables_);
  // Only indexes on the jobs table are missing, because their columns are absent there.
  std::erase_if(others, [&](const std::string& name) { return name.starts_with("idx_" + tables_.jobs + "_"); });
  EXPECT_THAT(index_names(*c, tables_), UnorderedElementsAreArray(others));
}

TEST_P(SchemaDatabase, RowsReadBackDecodeIntoTheirRecords) {
  namespace e = entities;
  auto c = conn();
  sb::setup_database(*c, tables_);
  const auto t1 = whole_second(-60);
  const auto t2 = whole_second();
  // The id exceeds 32 bits, priority is negative, some optionals are NULL and others set, and t1
  // and t2 differ, so narrowed, swapped or lost values fail the comparisons.
  insert(*c, tables_.jobs,
         {{"id", std::int64_t{5000000000}}, {"queue_name", std::string("mail")}, {"class_name", std::string("Send")},
          {"arguments", std::string(R"({"to":"x"})")}, {"priority", std::int64_t{-2}},
          {"active_job_id", Null{}}, {"scheduled_at", t1}, {"finished_at", Null{}},
          {"concurrency_key", std::string("ck")}, {"created_at", t1}, {"updated_at", t2}});
  // job_id columns in the other tables must also keep this 64-bit value.
  const std::int64_t job = 5000000000;
  insert(*c, tables_.ready_executions,
         {{"id", std::int64_t{11}}, {"job_id", job}, {"queue_name", std::string("mail")}, {"priority", std::int64_t{3}},
          {"created_at", t1}});
  insert(*c, tables_.claimed_executions, {{"id", std::int64_t{12}}, {"job_id", job}, {"created_at", t2}});
  insert(*c, tables_.processes,
         {{"id", std::int64_t{13}}, {"kind", std::string("Worker")}, {"last_heartbeat_at", t2},
          {"supervisor_id", Null{}}, {"pid", std::int64_t{4321}}, {"hostname", std::string("h")},
          {"metadata", Null{}}, {"created_at", t1}, {"name", std::string("w-1")}});
  insert(*c, tables_.pauses, {{"id", std::int64_t{14}}, {"queue_name", std::string("mail")}, {"created_at", t2}});

  auto row = [&](const std::string& table) {
    return *c->query_one("SELECT * FROM " + db::quote_ident(backend(), table));
  };
  EXPECT_EQ(e::tavrin_jobs::Model::from_query_result(row(tables_.jobs), ""),
            (e::tavrin_jobs::Model{job, "mail", "Send", R"({"to":"x"})", -2, std::nullopt, t1, std::nullopt, "ck",
                                   t1, t2}));
  EXPECT_EQ(e::tavrin_ready_executions::Model::from_query_result(row(tables_.ready_executions), ""),
            (e::tavrin_ready_executions::Model{11, job, "mail", 3, t1}));
  EXPECT_EQ(e::tavrin_claimed_executions::Model::from_query_result(row(tables_.claimed_executions), ""),
            (e::tavrin_claimed_executions::Model{12, job, std::nullopt, t2}));
  EXPECT_EQ(e::tavrin_processes::Model::from_query_result(row(tables_.processes), ""),
            (e::tavrin_processes::Model{13, "Worker", t2, std::nullopt, 4321, "h", std::nullopt, t1, "w-1"}));
  EXPECT_EQ(e::tavrin_pauses::Model::from_query_result(row(tables_.pauses), ""),
            (e::tavrin_pauses::Model{14, "mail", t2}));
}

// Each distinct text is its own key, as the job tables compare them.
TEST_P(SchemaDatabase, TextsDifferingInCaseAccentsOrTrailingBlanksAreDistinct) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  const auto t = whole_second();
  // The variants differ only in case, a trailing blank or an accent. A case-insensitive,
  // accent-insensitive or blank-padding comparison would treat some of them as one key.
  const std::vector<std::string> variants{"Mail/alice@example.com", "Mail/Alice@Example.com",
                                          "Mail/alice@example.com ", "Mail/alicé@example.com"};
  struct Keyed {
    std::string table;
    std::vector<std::string> columns;
    // n supplies distinct job ids; text fills every keyed column of the table.
    Cells (*cells)(std::int64_t n, const std::string& text, db::Timestamp t);
  };
  const std::vector<Keyed> keyed{
      {tables_.semaphores, {"key"},
       [](std::int64_t, const std::string& text, db::Timestamp t) {
         return Cells{{"key", text}, {"expires_at", t}, {"created_at", t}, {"updated_at", t}};
       }},
      {tables_.recurring_tasks, {"key"},
       [](std::int64_t, const std::string& text, db::Timestamp t) {
         return Cells{{"key", text}, {"schedule", std::string("every hour")}, {"created_at", t}, {"updated_at", t}};
       }},
      {tables_.pauses, {"queue_name"},
       [](std::int64_t, const std::string& text, db::Timestamp t) {
         return Cells{{"queue_name", text}, {"created_at", t}};
       }},
      {tables_.jobs, {"queue_name", "class_name", "concurrency_key"},
       [](std::int64_t n, const std::string& text, db::Timestamp t) {
         return Cells{{"id", n}, {"queue_name", text}, {"class_name", text}, {"concurrency_key", text},
                      {"created_at", t}, {"updated_at", t}};
       }},
  };
  for (const Keyed& k : keyed) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      // Ids run from 1 to 4, and all four rows must be accepted despite the unique keys.
      EXPECT_NO_THROW(insert(*c, k.table, k.cells(static_cast<std::int64_t>(i + 1), variants[i], t)))
          << k.table << ": '" << variants[i] << "'";
    }
    for (const std::string& column : k.columns) {
      std::string sql = "SELECT COUNT(*) FROM " + db::quote_ident(backend(), k.table) + " WHERE " +
                        db::quote_ident(backend(), column) + " = ";
      // Adds placeholder number 1 in the backend's style.
      db::append_placeholder(sql, backend(), 1);
      for (const std::string& text : variants) {
        // Each lookup must count exactly one row, so equality tests are exact too, not just the
        // unique keys.
        EXPECT_EQ(c->query_one(sql, {text})->get_i64(0), 1) << k.table << "." << column << ": '" << text << "'";
      }
    }
  }
}

TEST_P(SchemaDatabase, TimesKeepTheirMicroseconds) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  const db::Timestamp t = whole_second() + std::chrono::microseconds(123456);
  // Later ids get earlier times, all within one second.
  for (std::int64_t id : {1, 2, 3}) {
    // created_at is t plus 9, 8 and 7 microseconds for ids 1, 2 and 3. Ordering by created_at
    // gives 3, 2, 1 only if the stored values keep their microseconds.
    Cells cells = job_cells(id, t + std::chrono::microseconds(10 - id));
    cells.emplace_back("scheduled_at", t);
    insert(*c, tables_.jobs, cells);
  }
  const std::string jobs = db::quote_ident(backend(), tables_.jobs);
  std::vector<std::int64_t> ids;
  for (const db::Row& row : c->query("SELECT id FROM " + jobs + " ORDER BY created_at")) ids.push_back(row.get_i64(0));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1}));
  for (const db::Row& row : c->query("SELECT id, scheduled_at, created_at FROM " + jobs)) {
    // Reading back must return the exact time, fraction included.
    EXPECT_EQ(row.get_timestamp("scheduled_at"), t);
    EXPECT_EQ(row.get_timestamp("created_at"), t + std::chrono::microseconds(10 - row.get_i64("id")));
  }
  // Two runs of one task within a second are two runs.
  for (std::int64_t job : {1, 2}) {
    // The run_at values differ by one microsecond, so the unique (task_key, run_at) index accepts
    // both only when microseconds are kept.
    EXPECT_NO_THROW(insert(*c, tables_.recurring_executions,
                           {{"job_id", job}, {"task_key", std::string("task")},
                            {"run_at", t + std::chrono::microseconds(job)}, {"created_at", t}}));
  }
}

// MySQL and PostgreSQL limit names (64 characters, 63 bytes); a long prefix
// still gets every table and every index.
TEST_P(SchemaDatabase, LongPrefixesGetTheWholeSchema) {
  // 42 and 43 are the longest prefixes in the index-name test, and 80 is a long prefix for SQLite,
  // which has no limit.
  const std::size_t longest = backend() == Backend::Postgres ? 42 : backend() == Backend::MySql ? 43 : 80;
  for (std::size_t length : {std::size_t{15}, std::size_t{25}, longest}) {
    const TableConfig t = fresh_tables(std::string(length - 6, 'l'));
    // fresh_tables turns the length minus 6 letters into a jobs name five characters longer than
    // length; for example, length 15 gives a 20-character jobs name.
    ASSERT_EQ(t.jobs.size(), length + 5);
    auto c = conn();
    EXPECT_NO_THROW(sb::setup_database(*c, t)) << length;
    for (const std::string_view name : t.names()) EXPECT_EQ(count(*c, std::string(name)), 0) << name;
    std::vector<std::string> expected;
    // The expected names come from index_definitions, since long prefixes may shorten names in
    // ways expected_index_names does not model.
    for (const sb::IndexDef& index : sb::index_definitions(backend(), t)) expected.push_back(index.name);
    EXPECT_THAT(index_names(*c, t), UnorderedElementsAreArray(expected)) << length;
    // A second setup with the same possibly shortened names must also pass.
    EXPECT_NO_THROW(sb::setup_database(*c, t)) << length;
  }
}

// backend_label names each instance after its backend.
INSTANTIATE_TEST_SUITE_P(SchemaBackends, SchemaDatabase,
                         testing::Values(Backend::Sqlite, Backend::Postgres, Backend::MySql), backend_label);

class SchemaPostgres : public SchemaDbFixture {
 protected:
  // Opens the PostgreSQL backend only.
  void SetUp() override { open(Backend::Postgres); }
};

TEST_F(SchemaPostgres, SemaphoresTableGetsItsStorageParameters) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  // The semaphores table must carry exactly these three options in this order, while the jobs
  // table has NULL reloptions.
  EXPECT_EQ(texts(*c, "SELECT array_to_string(reloptions, ',') FROM pg_class WHERE relname = $1",
                  {tables_.semaphores}),
            std::vector<std::string>{
                "fillfactor=70,autovacuum_vacuum_scale_factor=0,autovacuum_vacuum_threshold=1000"});
  EXPECT_EQ(texts(*c, "SELECT count(*)::text FROM pg_class WHERE relname = $1 AND reloptions IS NOT NULL",
                  {tables_.jobs}),
            std::vector<std::string>{"0"});
}

TEST_F(SchemaPostgres, MixedCasePrefixIsQuotedEverywhere) {
  const TableConfig mixed = fresh_tables("MyApp");
  auto c = conn();
  sb::setup_database(*c, mixed);
  EXPECT_TRUE(sb::check_tables_exist(*c, mixed));
  // Unquoted, PostgreSQL would have folded the names to lower case.
  TableConfig folded = mixed;
  // Only the jobs name is lowered; the probe must then report false, which shows the created names
  // kept their case.
  std::transform(folded.jobs.begin(), folded.jobs.end(), folded.jobs.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  EXPECT_FALSE(sb::check_tables_exist(*c, folded));
  EXPECT_EQ(texts(*c, "SELECT array_to_string(reloptions, ',') FROM pg_class WHERE relname = $1",
                  {mixed.semaphores}),
            std::vector<std::string>{
                "fillfactor=70,autovacuum_vacuum_scale_factor=0,autovacuum_vacuum_threshold=1000"});
}

TEST_F(SchemaPostgres, FailedTuningIsAWarningOnly) {
  auto c = conn();
  // A view under the semaphores name: CREATE TABLE IF NOT EXISTS passes it by,
  // ALTER TABLE ... SET refuses it.
  const std::string view = db::quote_ident(Backend::Postgres, tables_.semaphores);
  // CREATE TABLE IF NOT EXISTS skips this view, so tuning is what fails.
  c->execute("CREATE VIEW " + view + " AS SELECT 1 AS id");
  {
    logging::LogCapture log(*logging::Filter::parse("warn"));
    // Setup must still succeed and log exactly one warning, about the storage parameters.
    EXPECT_NO_THROW(sb::setup_database(*c, tables_));
    EXPECT_THAT(log.lines(),
                testing::ElementsAre(testing::AllOf(
                    HasSubstr(" WARN tavrin::schema_builder: "),
                    HasSubstr("Could not set storage parameters on " + tables_.semaphores + ": "),
                    HasSubstr(". The table still works, but under sustained concurrency-key churn it may "
                              "accumulate dead tuples faster than autovacuum reclaims them."))));
  }
  // Removes the view so later tests do not see it.
  c->execute("DROP VIEW " + view);
}

class SchemaMysql : public SchemaDbFixture {
 protected:
  // Opens the MySQL backend only.
  void SetUp() override { open(Backend::MySql); }
};

TEST_F(SchemaMysql, JsonDocumentColumnsAreLongtext) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  auto type_of = [&](const std::string& table, const std::string& column) {
    return texts(*c,
                 "SELECT DATA_TYPE FROM information_schema.COLUMNS "
                 "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ?",
                 {table, column});
  };
  using V = std::vector<std::string>;
  // The JSON document columns are longtext, description is text and queue_name is varchar.
  EXPECT_EQ(type_of(tables_.jobs, "arguments"), V{"longtext"});
  EXPECT_EQ(type_of(tables_.recurring_tasks, "arguments"), V{"longtext"});
  EXPECT_EQ(type_of(tables_.failed_executions, "error"), V{"longtext"});
  EXPECT_EQ(type_of(tables_.processes, "metadata"), V{"longtext"});
  EXPECT_EQ(type_of(tables_.recurring_tasks, "description"), V{"text"});
  EXPECT_EQ(type_of(tables_.jobs, "queue_name"), V{"varchar"});

  // Beyond TEXT's 64 KiB, stored whole.
  const std::string big(100000, 'x');
  const auto t = whole_second();
  insert(*c, tables_.jobs,
         {{"id", std::int64_t{1}}, {"queue_name", std::string("q")}, {"class_name", std::string("J")},
          {"arguments", big}, {"created_at", t}, {"updated_at", t}});
  // The 100000-byte value must read back unchanged.
  EXPECT_EQ(texts(*c, "SELECT arguments FROM " + db::quote_ident(Backend::MySql, tables_.jobs)), V{big});
}

TEST_F(SchemaMysql, EveryVarcharColumnComparesBinary) {
  auto c = conn();
  sb::setup_database(*c, tables_);
  // The dialect picks one of three binary collations, depending on which one the server offers.
  const std::string collation = sb::server_dialect(*c).key_collation;
  EXPECT_THAT(collation, testing::AnyOf("utf8mb4_nopad_bin", "utf8mb4_0900_bin", "utf8mb4_bin"));
  const std::string pattern = tables_.jobs.substr(0, tables_.jobs.size() - 4) + "%";
  const std::vector<std::string> collations =
      texts(*c,
            "SELECT COLLATION_NAME FROM information_schema.COLUMNS "
            "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME LIKE ? AND DATA_TYPE = 'varchar'",
            {pattern});
  // Nineteen varchar columns across the prefixed tables, all in the key collation, so text
  // compares byte by byte.
  EXPECT_EQ(collations.size(), 19u);
  EXPECT_THAT(collations, testing::Each(collation));
  // Twenty-one datetime columns, each with six fractional digits, which keeps microseconds.
  EXPECT_EQ(c->query_one("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                         "AND TABLE_NAME LIKE ? AND DATA_TYPE = 'datetime' AND DATETIME_PRECISION = 6",
                         {pattern})
                ->get_i64(0),
            21);
}

}  // namespace
}  // namespace tavrin::schema_test
