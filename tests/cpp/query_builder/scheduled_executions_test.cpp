// Statements of the scheduled executions table.
#include <gtest/gtest.h>

#include <chrono>

#include "entities/tavrin_scheduled_executions.hpp"
#include "query_builder/execute.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "query_builder/statement_render_test.hpp"

namespace tavrin::query_builder::scheduled_executions {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;
using namespace std::chrono_literals;

// Job id 7, queue "q" and priority 2 are arbitrary, because only the rendered text and the number
// of bound values are checked, not the values themselves.
void insert_one(db::Connection& c, const query_builder::TableConfig& t) { insert(c, t, 7, "q", 2, db::now_utc(), db::now_utc()); }
void count_every_row(db::Connection& c, const query_builder::TableConfig& t) { count_all(c, t); }

// Only the PostgreSQL insert ends in RETURNING "id" and sets answers_id, so the recording
// connection is given an id row for that case alone; the MySQL and SQLite inserts send no such
// clause, and the count binds no values.
INSTANTIATE_TEST_SUITE_P(
    Scheduled, StatementRenderTest,
    ::testing::Values(
        RenderCase{"insert_pg", Backend::Postgres, insert_one,
                   R"(INSERT INTO "scheduled" ("job_id", "queue_name", "priority", "scheduled_at", "created_at") )"
                   R"(VALUES ($1, $2, $3, $4, $5) RETURNING "id")",
                   5, true},
        RenderCase{"insert_my", Backend::MySql, insert_one,
                   "INSERT INTO `scheduled` (`job_id`, `queue_name`, `priority`, `scheduled_at`, `created_at`) "
                   "VALUES (?, ?, ?, ?, ?)",
                   5},
        RenderCase{"insert_lite", Backend::Sqlite, insert_one,
                   R"(INSERT INTO "scheduled" ("job_id", "queue_name", "priority", "scheduled_at", "created_at") )"
                   R"(VALUES (?, ?, ?, ?, ?))",
                   5},
        RenderCase{"count_my", Backend::MySql, count_every_row, "SELECT COUNT(*) FROM `scheduled`", 0}),
    test_support::render_case_name);

class ScheduledExecutionsTest : public test_support::JobTablesTest {};

// Runs against a real database per backend, using the fixture's conn(), tables_ and add_job.
TEST_P(ScheduledExecutionsTest, InsertReturnsNewIdsAndCountTakesDueAndLaterRows) {
  auto c = conn();
  // Starting from zero makes the later count of 2 mean exactly the two inserts below.
  EXPECT_EQ(count_all(*c, tables_), 0);
  // Truncated to whole seconds so the value read back at the assertion below can equal it on
  // backends that store less precision.
  const auto past = test_support::whole_seconds(db::now_utc() - 1h);
  const auto due = insert(*c, tables_, add_job(*c), "default", 0, past, db::now_utc());
  // Scheduled a day ahead with priority -3; count_all still counts it, so the count does not
  // depend on whether a row is due.
  const auto later = insert(*c, tables_, add_job(*c), "mail", -3, db::now_utc() + 24h, db::now_utc());
  EXPECT_GT(due, 0);
  // Ids grow with each insert, so the second is larger than the first.
  EXPECT_GT(later, due);
  EXPECT_EQ(count_all(*c, tables_), 2);

  // Read back through a generic select by id instead of this table's own statements.
  const auto row = execute_select_one<entities::tavrin_scheduled_executions::Model>(
      *c, Select::from(tables_.scheduled_executions).and_where(eq(col("id"), due)));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->scheduled_at, past);
  EXPECT_EQ(row->queue_name, "default");
  EXPECT_LE(row->created_at, db::now_utc() + 1s);  // MySQL may round to the second
}

// Instantiated for every backend that all_backends() returns.
INSTANTIATE_TEST_SUITE_P(Backends, ScheduledExecutionsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::scheduled_executions
