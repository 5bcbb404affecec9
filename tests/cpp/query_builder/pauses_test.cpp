// Statements of the pauses table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "entities/tavrin_pauses.hpp"
#include "query_builder/execute.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/statement_render_test.hpp"

namespace tavrin::query_builder::pauses {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;
using namespace std::chrono_literals;

// pause pauses the queue "mail" at the current time. The render cases below check only the SQL
// text and the two bound values, so the particular name and time do not affect them.
void pause(db::Connection& c, const query_builder::TableConfig& t) { insert(c, t, "mail", db::now_utc()); }
void list(db::Connection& c, const query_builder::TableConfig& t) { find_all_queue_names(c, t); }

// Each backend renders "pause unless already paused" its own way. Postgres skips a conflicting
// queue_name and returns the id. MySQL turns a duplicate key into a no-op self-assignment. SQLite
// skips the conflict but returns nothing. Listing binds no values on any backend.
INSTANTIATE_TEST_SUITE_P(
    Pauses, StatementRenderTest,
    ::testing::Values(
        RenderCase{"insert_if_absent_pg", Backend::Postgres, pause,
                   R"(INSERT INTO "pauses" ("queue_name", "created_at") VALUES ($1, $2) )"
                   R"(ON CONFLICT ("queue_name") DO NOTHING RETURNING "id")",
                   2},
        RenderCase{"insert_if_absent_my", Backend::MySql, pause,
                   "INSERT INTO `pauses` (`queue_name`, `created_at`) VALUES (?, ?) "
                   "ON DUPLICATE KEY UPDATE `queue_name` = `queue_name`",
                   2},
        RenderCase{"insert_if_absent_lite", Backend::Sqlite, pause,
                   R"(INSERT INTO "pauses" ("queue_name", "created_at") VALUES (?, ?) )"
                   R"(ON CONFLICT ("queue_name") DO NOTHING)",
                   2},
        RenderCase{"names_pg", Backend::Postgres, list, R"(SELECT "queue_name" FROM "pauses")", 0},
        RenderCase{"names_my", Backend::MySql, list, "SELECT `queue_name` FROM `pauses`", 0}),
    test_support::render_case_name);

class PausesTest : public test_support::JobTablesTest {};

// The first insert for "mail" returns a positive id. A second insert for "mail", 30 minutes later,
// must return 0 and leave the stored created_at at first_at. Truncating first_at to whole seconds
// lets it compare equal to the value read back.
TEST_P(PausesTest, PausingTwiceKeepsTheFirstPause) {
  auto c = conn();
  EXPECT_TRUE(find_all_queue_names(*c, tables_).empty());
  const auto first_at = test_support::whole_seconds(db::now_utc() - 1h);
  const auto id = insert(*c, tables_, "mail", first_at);
  EXPECT_GT(id, 0);
  EXPECT_EQ(insert(*c, tables_, "mail", first_at + 30min), 0);
  const auto other = insert(*c, tables_, "reports", db::now_utc());
  // A fresh queue after a refused duplicate still gets a larger id than the first row.
  EXPECT_GT(other, id);

  const auto row = execute_select_one<entities::tavrin_pauses::Model>(
      *c, Select::from(tables_.pauses).and_where(eq(col("queue_name"), std::string("mail"))));
  EXPECT_EQ(row->id, id);
  EXPECT_EQ(row->created_at, first_at);

  auto names = find_all_queue_names(*c, tables_);
  // The listing SQL has no ORDER BY, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mail", "reports"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, PausesTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::pauses
