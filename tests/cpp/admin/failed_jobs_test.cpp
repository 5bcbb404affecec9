// Retrying and discarding failed jobs as the operator's calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "admin/admin_fixture.hpp"
#include "admin/failed_jobs.hpp"
#include "db/quote.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/jobs.hpp"

namespace tavrin::admin {
namespace {

namespace failed = query_builder::failed_executions;

// Each test in this suite runs once per backend. fail_all writes failed rows with plain SQL, so
// the admin calls meet rows that they did not create themselves.
class AdminFailedJobsTest : public AdminTest {
 protected:
  // Every job gets a failed execution, in one statement.
  void fail_all() {
    // Table names from tables_ are quoted by the rules of the backend under test before they are
    // spliced into the SQL.
    const auto q = [&](const std::string& name) { return db::quote_ident(backend(), name); };
    // Every failed row gets a JSON error whose message is boom, which the %boom% pattern below
    // relies on, and it copies created_at from its job.
    conn()->execute("INSERT INTO " + q(tables_.failed_executions) + " (job_id, error, created_at) SELECT id, " +
                    "'{\"message\":\"boom\"}', created_at FROM " + q(tables_.jobs));
  }
};

TEST_P(AdminFailedJobsTest, ASingleJobIsTakenOnce) {
  const auto ids = add_jobs(3);
  fail_all();
  EXPECT_TRUE(retry_failed(*ctx_, ids[0]));
  // The first retry removed the failed row, so the second finds nothing and reports false.
  EXPECT_FALSE(retry_failed(*ctx_, ids[0]));
  EXPECT_TRUE(discard_failed(*ctx_, ids[1]));
  // A discarded job can no longer be retried, yet its job row remains with finished_at set.
  EXPECT_FALSE(retry_failed(*ctx_, ids[1]));
  EXPECT_TRUE(query_builder::jobs::find_by_id(*conn(), tables_, ids[1])->finished_at.has_value());
  // An id that matches no row gives false, not an error.
  EXPECT_FALSE(discard_failed(*ctx_, -5));
  // Of the three failed jobs, one was retried, one was discarded and one is still failed.
  EXPECT_EQ(count(tables_.ready_executions), 1);
  EXPECT_EQ(count(tables_.failed_executions), 1);
}

TEST_P(AdminFailedJobsTest, RetryAndDiscardRacingOnOneJobTakeItOnce) {
  for (int round = 0; round < 5; ++round) {
    const auto id = add_jobs(1)[0];
    failed::insert(*conn(), tables_, id, std::string("boom"), db::now_utc());
    std::atomic<int> taken{0};
    // A bool adds as 0 or 1, so taken counts the winners; exactly one of the two calls may take
    // the row, whichever reaches it first.
    std::thread a([&] { taken += retry_failed(*ctx_, id); });
    std::thread b([&] { taken += discard_failed(*ctx_, id); });
    a.join();
    b.join();
    EXPECT_EQ(taken.load(), 1);
  }
  // Each of the five rows was taken by one call, so none remain.
  EXPECT_EQ(count(tables_.failed_executions), 0);
}

TEST_P(AdminFailedJobsTest, BulkCallsTakeASelectionLargerThanOneStatementMayBind) {
  // past_bind_limit gives more rows than one statement may bind, so the bulk calls must split
  // their work.
  const auto n = past_bind_limit();
  add_jobs(n, "Big", "bulk");
  add_jobs(3, "Small", "other");
  fail_all();
  failed::Filter big;
  big.class_name = "Big";
  // A filter on class alone takes the n Big jobs and leaves the 3 Small ones failed.
  EXPECT_EQ(retry_all_failed(*ctx_, big), n);
  EXPECT_EQ(count(tables_.ready_executions), static_cast<std::int64_t>(n));
  EXPECT_EQ(count(tables_.failed_executions), 3);

  failed::Filter other;
  other.queue_name = "other";
  // Both the queue and the error pattern must match; the pattern wraps boom in % signs and so
  // matches the stored message.
  other.error_pattern = "%boom%";
  EXPECT_EQ(discard_all_failed(*ctx_, other), 3u);
  // An empty filter would match every failed job, but none are left.
  EXPECT_EQ(discard_all_failed(*ctx_, {}), 0u);

  // The retried jobs fail again, and go for good.
  conn()->execute("DELETE FROM " + db::quote_ident(backend(), tables_.ready_executions));
  // Every job, including the three already discarded, gets a failed row again. Discarding Big then
  // leaves 3.
  fail_all();
  EXPECT_EQ(discard_all_failed(*ctx_, big), n);
  EXPECT_EQ(count(tables_.failed_executions), 3);
}

TEST_P(AdminFailedJobsTest, BulkFailuresCarryTheCallsOwnMessage) {
  const auto missing = context_without_tables();
  // context_without_tables makes each call fail at the database; each message must start with the
  // prefix of that call, with the job id where one is given, even a negative one.
  EXPECT_EQ(failure_of([&] { retry_all_failed(*missing, {}); }).rfind("Failed to retry all failed jobs: ", 0), 0u);
  EXPECT_EQ(failure_of([&] { discard_all_failed(*missing, {}); }).rfind("Failed to discard all failed jobs: ", 0), 0u);
  EXPECT_EQ(failure_of([&] { retry_failed(*missing, 7); }).rfind("Failed to retry job 7: ", 0), 0u);
  EXPECT_EQ(failure_of([&] { discard_failed(*missing, -7); }).rfind("Failed to discard job -7: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(AllBackends, AdminFailedJobsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::admin
