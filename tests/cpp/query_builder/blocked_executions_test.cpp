// Statements of the blocked executions table.
#include <gtest/gtest.h>

#include <chrono>

#include "db/transaction.hpp"
#include "query_builder/blocked_executions.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/statement_render_test.hpp"

namespace tavrin::query_builder::blocked_executions {
namespace {

using db::Backend;
using test_support::RenderCase;
using test_support::StatementRenderTest;
using namespace std::chrono_literals;

// Each helper runs one statement with fixed arguments, so the render test can capture its SQL and
// parameter count.
void insert_one(db::Connection& c, const query_builder::TableConfig& t) {
  insert(c, t, 7, "q", 2, "key", db::now_utc(), db::now_utc());
}
void fetch_skip_locked(db::Connection& c, const query_builder::TableConfig& t) {
  find_one_by_key_for_update(c, t, "key", true);
}
void fetch_locked(db::Connection& c, const query_builder::TableConfig& t) { find_one_by_key_for_update(c, t, "key", false); }
void count_unfiltered(db::Connection& c, const query_builder::TableConfig& t) { count_all(c, t, {}, {}); }
void count_by_queue(db::Connection& c, const query_builder::TableConfig& t) { count_all(c, t, {}, "q"); }
void count_by_class_and_queue(db::Connection& c, const query_builder::TableConfig& t) { count_all(c, t, "C", "q"); }
void delete_job(db::Connection& c, const query_builder::TableConfig& t) { delete_by_job_id(c, t, 7); }

// The rendered statements show how the backends differ. PostgreSQL numbers its placeholders and
// returns the new id, while MySQL and SQLite insert without RETURNING. The limit is bound as a
// parameter, and SQLite gets no FOR UPDATE either way. Only a class filter joins the jobs table;
// the queue filter reads the blocked row's own column.
INSTANTIATE_TEST_SUITE_P(
    Blocked, StatementRenderTest,
    ::testing::Values(
        RenderCase{"insert_pg", Backend::Postgres, insert_one,
                   R"(INSERT INTO "blocked" ("job_id", "queue_name", "priority", "concurrency_key", "expires_at", )"
                   R"("created_at") VALUES ($1, $2, $3, $4, $5, $6) RETURNING "id")",
                   6, true},
        RenderCase{"insert_my", Backend::MySql, insert_one,
                   "INSERT INTO `blocked` (`job_id`, `queue_name`, `priority`, `concurrency_key`, `expires_at`, "
                   "`created_at`) VALUES (?, ?, ?, ?, ?, ?)",
                   6},
        RenderCase{"insert_lite", Backend::Sqlite, insert_one,
                   R"(INSERT INTO "blocked" ("job_id", "queue_name", "priority", "concurrency_key", "expires_at", )"
                   R"("created_at") VALUES (?, ?, ?, ?, ?, ?))",
                   6},
        RenderCase{"next_skip_locked_pg", Backend::Postgres, fetch_skip_locked,
                   R"(SELECT * FROM "blocked" WHERE "concurrency_key" = $1 ORDER BY "priority" ASC, "job_id" ASC )"
                   R"(LIMIT $2 FOR UPDATE SKIP LOCKED)",
                   2},
        RenderCase{"next_skip_locked_my", Backend::MySql, fetch_skip_locked,
                   "SELECT * FROM `blocked` WHERE `concurrency_key` = ? ORDER BY `priority` ASC, `job_id` ASC "
                   "LIMIT ? FOR UPDATE SKIP LOCKED",
                   2},
        RenderCase{"next_locked_pg", Backend::Postgres, fetch_locked,
                   R"(SELECT * FROM "blocked" WHERE "concurrency_key" = $1 ORDER BY "priority" ASC, "job_id" ASC )"
                   R"(LIMIT $2 FOR UPDATE)",
                   2},
        RenderCase{"next_locked_my", Backend::MySql, fetch_locked,
                   "SELECT * FROM `blocked` WHERE `concurrency_key` = ? ORDER BY `priority` ASC, `job_id` ASC "
                   "LIMIT ? FOR UPDATE",
                   2},
        RenderCase{"next_lite_never_locks", Backend::Sqlite, fetch_skip_locked,
                   R"(SELECT * FROM "blocked" WHERE "concurrency_key" = ? ORDER BY "priority" ASC, "job_id" ASC )"
                   R"(LIMIT ?)",
                   2},
        RenderCase{"count_pg", Backend::Postgres, count_unfiltered, R"(SELECT COUNT(*) FROM "blocked")", 0},
        RenderCase{"count_queue_needs_no_join_my", Backend::MySql, count_by_queue,
                   "SELECT COUNT(*) FROM `blocked` WHERE `blocked`.`queue_name` = ?", 1},
        RenderCase{"count_class_and_queue_pg", Backend::Postgres, count_by_class_and_queue,
                   R"(SELECT COUNT(*) FROM "blocked" INNER JOIN "jobs" ON "blocked"."job_id" = "jobs"."id" )"
                   R"(WHERE "jobs"."class_name" = $1 AND "blocked"."queue_name" = $2)",
                   2},
        RenderCase{"delete_by_job_lite", Backend::Sqlite, delete_job,
                   R"(DELETE FROM "blocked" WHERE "job_id" = ?)", 1}),
    test_support::render_case_name);

// A job_id of 0 makes a fresh job first; rows expire an hour ahead unless told otherwise.
class BlockedExecutionsTest : public test_support::JobTablesTest {
 protected:
  std::int64_t block(db::Connection& c, const std::string& key, std::int32_t priority, std::int64_t job_id = 0,
                     db::Timestamp expires_at = db::now_utc() + 1h) {
    if (job_id == 0) job_id = add_job(c);
    return insert(c, tables_, job_id, "default", priority, key, expires_at, db::now_utc());
  }
};

// Times are cut to whole seconds so a backend storing seconds still compares equal. A second
// insert gets a larger id, and an id past both finds nothing.
TEST_P(BlockedExecutionsTest, InsertStoresTheRowAsGivenAndStampsCreatedAt) {
  auto c = conn();
  const auto job = add_job(*c);
  const auto expired = test_support::whole_seconds(db::now_utc() - 24h);
  const auto before = test_support::whole_seconds(db::now_utc());
  const auto id = insert(*c, tables_, job, "mail", 3, "user/1", expired, db::now_utc());
  const auto other = block(*c, "user/1", 0);
  EXPECT_GT(id, 0);
  EXPECT_GT(other, id);

  const auto row = find_by_id(*c, tables_, id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->job_id, job);
  EXPECT_EQ(row->queue_name, "mail");
  EXPECT_EQ(row->priority, 3);
  EXPECT_EQ(row->concurrency_key, "user/1");
  EXPECT_EQ(row->expires_at, expired);
  EXPECT_GE(row->created_at, before);
  EXPECT_LE(row->created_at, db::now_utc() + 1s);  // MySQL may round to the second
  EXPECT_FALSE(find_by_id(*c, tables_, other + 100).has_value());
}

// Traced for "k": high_job has priority 0 against low_job's 5 and wins although it expired an hour
// ago. After it is deleted, tied_job shares priority 5 with low_job, and low_job, added earlier,
// wins on job id. The "other" row with priority -10 never matches.
TEST_P(BlockedExecutionsTest, NextOfAKeyGoesByPriorityThenJobIdAndTakesExpiredRows) {
  auto c = conn();
  const auto low_job = add_job(*c);
  const auto high_job = add_job(*c);
  block(*c, "k", 5, low_job);
  block(*c, "k", 0, high_job, db::now_utc() - 1h);
  block(*c, "other", -10);
  EXPECT_EQ(find_one_by_key_for_update(*c, tables_, "k", true)->job_id, high_job);

  delete_by_job_id(*c, tables_, high_job);
  const auto tied_job = add_job(*c);
  block(*c, "k", 5, tied_job);
  EXPECT_EQ(find_one_by_key_for_update(*c, tables_, "k", false)->job_id, low_job);
  EXPECT_FALSE(find_one_by_key_for_update(*c, tables_, "none", true).has_value());
}

// delete_by_id reports 1 and then 0 for the same row. Deleting by the first job finds nothing,
// because its only row was already removed by id.
TEST_P(BlockedExecutionsTest, DeletesReportTheRowsTheyRemoved) {
  auto c = conn();
  const auto job = add_job(*c);
  const auto id = block(*c, "k", 0, job);
  const auto by_job = block(*c, "k", 0);
  const auto by_job_row = find_by_id(*c, tables_, by_job);
  EXPECT_EQ(delete_by_id(*c, tables_, id), 1u);
  EXPECT_EQ(delete_by_id(*c, tables_, id), 0u);
  EXPECT_EQ(delete_by_job_id(*c, tables_, job), 0u);
  EXPECT_EQ(delete_by_job_id(*c, tables_, by_job_row->job_id), 1u);
  EXPECT_EQ(count_all(*c, tables_, {}, {}), 0);
}

// Traced: no filter counts all 3 rows and "Mailer" counts 2. "blocked_q" counts 2 and "jobs_q" 1,
// going by the blocked rows' queues. Both filters together count 1. An empty class name is a real
// filter and matches none.
TEST_P(BlockedExecutionsTest, CountFiltersByJobClassAndOwnQueue) {
  auto c = conn();
  // The blocked row's queue differs from its job's on purpose: the queue filter reads the blocked row.
  insert(*c, tables_, add_job(*c, "Mailer", "jobs_q"), "blocked_q", 0, "k", db::now_utc(), db::now_utc());
  insert(*c, tables_, add_job(*c, "Mailer", "jobs_q"), "jobs_q", 0, "k", db::now_utc(), db::now_utc());
  insert(*c, tables_, add_job(*c, "Report", "jobs_q"), "blocked_q", 0, "k", db::now_utc(), db::now_utc());

  struct Case {
    std::optional<std::string> class_name, queue_name;
    std::int64_t expected;
  };
  for (const Case& k : {Case{{}, {}, 3}, Case{"Mailer", {}, 2}, Case{{}, "blocked_q", 2}, Case{{}, "jobs_q", 1},
                        Case{"Mailer", "blocked_q", 1}, Case{"", {}, 0}, Case{"Nobody", {}, 0}}) {
    EXPECT_EQ(count_all(*c, tables_, k.class_name, k.queue_name), k.expected)
        << k.class_name.value_or("-") << " / " << k.queue_name.value_or("-");
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, BlockedExecutionsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

// Two releasers of one key on two connections: the one that comes second
// never gets the row the first holds.
class BlockedLockTest : public test_support::JobTablesTest {};

// Transaction a locks the first row of "two" and the only row of "one". b, skipping locked rows,
// gets the second row of "two" and nothing for "one".
TEST_P(BlockedLockTest, SkipLockedPassesOverTheRowAnotherTransactionHolds) {
  std::int64_t first_job = 0, second_job = 0;
  {
    auto c = conn();
    first_job = add_job(*c);
    second_job = add_job(*c);
    insert(*c, tables_, first_job, "default", 0, "two", db::now_utc(), db::now_utc());
    insert(*c, tables_, second_job, "default", 1, "two", db::now_utc(), db::now_utc());
    insert(*c, tables_, add_job(*c), "default", 0, "one", db::now_utc(), db::now_utc());
  }
  auto a = conn();
  auto b = conn();
  db::Transaction first(*a);
  db::Transaction second(*b);
  for (const char* key : {"two", "one"}) {
    ASSERT_TRUE(find_one_by_key_for_update(*a, tables_, key, true).has_value());
  }
  EXPECT_EQ(find_one_by_key_for_update(*b, tables_, "two", true)->job_id, second_job);
  EXPECT_FALSE(find_one_by_key_for_update(*b, tables_, "one", true).has_value());
  // Without skipping, the second waits for the held row instead.
  b->execute(backend() == Backend::Postgres ? "SET LOCAL lock_timeout = '200ms'"
                                            : "SET SESSION innodb_lock_wait_timeout = 1");
  // The lock timeout set just above turns the wait into a LockTimeout error instead of a hang. It
  // is bound to b's open transaction on PostgreSQL and to the session on MySQL.
  try {
    find_one_by_key_for_update(*b, tables_, "one", false);
    ADD_FAILURE() << "the held row was not waited for";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::ErrorKind::LockTimeout) << e.what();
  }
}

// Only the server backends run this, since the SQLite statements take no row locks.
INSTANTIATE_TEST_SUITE_P(ServerBackends, BlockedLockTest, ::testing::Values(Backend::Postgres, Backend::MySql),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder::blocked_executions
