// Clearing and counting finished jobs before a cut-off.
#include <gtest/gtest.h>

#include <vector>

#include "admin/admin_fixture.hpp"
#include "admin/cleanup.hpp"
#include "db/quote.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"

namespace tavrin::admin {
namespace {

class AdminCleanupTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    // Floored to whole seconds so that finished_at set to cutoff_ or a whole-second offset from it
    // compares exactly against the cut-off.
    cutoff_ = std::chrono::floor<std::chrono::seconds>(db::now_utc()) - std::chrono::hours(1);
  }
  // Sets finished_at of the jobs `ids` to `at` (none: not finished).
  void finish(const std::vector<std::int64_t>& ids, std::optional<db::Timestamp> at) {
    auto c = conn();
    for (const auto id : ids) {
      // The placeholder depends on the backend, $1 on Postgres and ? otherwise; an empty `at`
      // writes NULL, leaving the job unfinished.
      c->execute("UPDATE " + db::quote_ident(backend(), tables_.jobs) + " SET " +
                     db::quote_ident(backend(), "finished_at") + " = " + (backend() == db::Backend::Postgres ? "$1" : "?") +
                     " WHERE id = " + std::to_string(id),
                 {at ? db::Value(*at) : db::Value(db::Null{})});
    }
  }
  std::uint64_t clear(std::uint64_t batch_size) {
    // The pause callback records each wait instead of sleeping, so the tests can count pauses
    // without any delay.
    return clear_finished_jobs(*ctx_, batch_size, cutoff_,
                               [&](std::chrono::milliseconds wait) { pauses_.push_back(wait); });
  }

  db::Timestamp cutoff_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_P(AdminCleanupTest, JobsGoInBatchesWithAPauseAfterEachNonEmptyOne) {
  // 1200 jobs at batch size 500 are cleared as 500, 500 and 200, three non-empty batches and so
  // three pauses.
  const auto old_ones = add_jobs(1200);
  finish(old_ones, cutoff_ - std::chrono::minutes(5));
  // The ready row of the first job has to go with its job, as the ready_executions count of 0
  // checks.
  query_builder::ready_executions::insert(*conn(), tables_, old_ones[0], "default", 0, db::now_utc());
  EXPECT_EQ(count_clearable_jobs(*ctx_, cutoff_), 1200u);
  EXPECT_EQ(clear(500), 1200u);
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(3, kCleanupPause));
  EXPECT_EQ(count(tables_.jobs), 0);
  EXPECT_EQ(count(tables_.ready_executions), 0);
}

TEST_P(AdminCleanupTest, OnlyJobsFinishedStrictlyBeforeTheCutOffQualify) {
  // ids[3] is never finished, ids[1] sits exactly on the cut-off and ids[2] is after it, so only
  // ids[0] qualifies and its single non-empty batch gives one pause.
  const auto ids = add_jobs(4);
  finish({ids[0]}, cutoff_ - std::chrono::seconds(1));
  finish({ids[1]}, cutoff_);
  finish({ids[2]}, cutoff_ + std::chrono::seconds(1));
  EXPECT_EQ(count_clearable_jobs(*ctx_, cutoff_), 1u);
  EXPECT_EQ(clear(500), 1u);
  EXPECT_EQ(pauses_.size(), 1u);
  EXPECT_EQ(count(tables_.jobs), 3);
  EXPECT_EQ(count_clearable_jobs(*ctx_, cutoff_), 0u);
}

TEST_P(AdminCleanupTest, NothingToClearOrABatchOfNothingRunsOneStatementWithoutPause) {
  finish(add_jobs(2), cutoff_ - std::chrono::hours(1));
  // A batch size of 0 clears nothing although both jobs qualify, and no pause follows the empty
  // statement.
  EXPECT_EQ(clear(0), 0u);
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(count(tables_.jobs), 2);
}

TEST_P(AdminCleanupTest, FailuresCarryTheCallsOwnMessage) {
  const auto missing = context_without_tables();
  const auto no_pause = [](std::chrono::milliseconds) {};
  // Each message is checked by prefix, since rfind(..., 0) returns 0 only when the message starts
  // with it; the rest is the database's own text.
  EXPECT_EQ(failure_of([&] { clear_finished_jobs(*missing, 5, cutoff_, no_pause); })
                .rfind("Failed to delete finished jobs: ", 0),
            0u);
  EXPECT_EQ(failure_of([&] { count_clearable_jobs(*missing, cutoff_); }).rfind("Failed to count clearable jobs: ", 0),
            0u);
}

// Each test runs once per backend that all_backends() lists, labelled by backend_label.
INSTANTIATE_TEST_SUITE_P(AllBackends, AdminCleanupTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::admin
