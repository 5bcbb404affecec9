// Unblocking and cancelling waiting jobs, also while a release of the same
// blocked row (the dispatcher's expiry sweep, a finishing job) is under way.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "admin/admin_fixture.hpp"
#include "admin/waiting_jobs.hpp"
#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "semaphore/semaphore.hpp"

namespace tavrin::admin {
namespace {

namespace blocked = query_builder::blocked_executions;
namespace ready = query_builder::ready_executions;
using namespace std::chrono_literals;

// Helpers that put a job into one waiting state, and a reader for the row of a job.
class AdminWaitingJobsTest : public AdminTest {
 protected:
  // The blocked row expires a minute from now. The default key Job/1 is the one that start_release
  // is given in the race tests.
  void block(std::int64_t job_id, const std::string& queue = "default", std::int32_t priority = 0,
             const std::string& key = "Job/1") {
    const auto now = db::now_utc();
    blocked::insert(*conn(), tables_, job_id, queue, priority, key, now + std::chrono::minutes(1), now);
  }
  // The job is due an hour ahead, so only a promotion asked for a later time moves it.
  void schedule(std::int64_t job_id) {
    const auto now = db::now_utc();
    query_builder::scheduled_executions::insert(*conn(), tables_, job_id, "default", 0, now + std::chrono::hours(1),
                                                now);
  }
  // Empty once the job row has been deleted.
  std::optional<entities::tavrin_jobs::Model> job(std::int64_t id) {
    return query_builder::jobs::find_by_id(*conn(), tables_, id);
  }
};

TEST_P(AdminWaitingJobsTest, UnblockMakesTheJobReadyAsItWasBlockedAndLeavesTheSemaphoreAlone) {
  const auto ids = add_jobs(2);
  block(ids[0], "mail", 7);
  // A semaphore on the same key lets the test show that unblock leaves the semaphore table
  // untouched.
  semaphore::acquire_semaphore(*conn(), tables_, "Job/1", 1, db::now_utc());
  const auto semaphores = count(tables_.semaphores);
  EXPECT_TRUE(unblock(*ctx_, ids[0]));
  // The job is already ready, so false.
  EXPECT_FALSE(unblock(*ctx_, ids[0]));
  // ids[1] was never blocked.
  EXPECT_FALSE(unblock(*ctx_, ids[1]));
  // An unknown id gives false too, not an error.
  EXPECT_FALSE(unblock(*ctx_, 424242));
  // The ready row must keep the queue and priority of the blocked row, mail and 7.
  const auto rows = conn()->query("SELECT job_id, queue_name, priority FROM " +
                                  db::quote_ident(backend(), tables_.ready_executions));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get_i64("job_id"), ids[0]);
  EXPECT_EQ(rows[0].get_string("queue_name"), "mail");
  EXPECT_EQ(rows[0].get_i64("priority"), 7);
  EXPECT_EQ(count(tables_.blocked_executions), 0);
  EXPECT_EQ(count(tables_.semaphores), semaphores);
}

TEST_P(AdminWaitingJobsTest, AnUnblockThatCollidesWithAReadyRowChangesNothing) {
  const auto id = add_jobs(1)[0];
  block(id);
  // A ready row for the job already exists, so the move fails with the prefix of the call and the
  // id. The blocked row is still there afterwards.
  ready::insert(*conn(), tables_, id, "default", 0, db::now_utc());
  const auto message = failure_of([&] { unblock(*ctx_, id); });
  EXPECT_EQ(message.rfind(fmt::format("Failed to unblock job {}: ", id), 0), 0u) << message;
  EXPECT_EQ(count(tables_.blocked_executions), 1);
}

TEST_P(AdminWaitingJobsTest, UnblockAllMatchesTheJobsClassAndTheBlockedRowsQueue) {
  const auto a = add_jobs(1, "Mailer", "jobs_queue")[0];
  const auto b = add_jobs(1, "Mailer", "jobs_queue")[0];
  const auto c = add_jobs(1, "", "jobs_queue")[0];
  const auto d = add_jobs(1, "Report", "jobs_queue")[0];
  const struct {
    std::optional<std::string> class_name;
    std::optional<std::string> queue_name;
    std::uint64_t expected;
  } cases[] = {
      {"Nobody", std::nullopt, 0}, {std::nullopt, "jobs_queue", 0},  // the blocked row's queue counts
      {"Mailer", "other", 1},      {"", std::nullopt, 1},
      {std::nullopt, "mail", 1},   {std::nullopt, std::nullopt, 1},
  };
  // All four jobs sit in jobs_queue, but their blocked rows get other queues.
  block(a, "mail");
  block(b, "other");
  block(c, "other");
  block(d, "other");
  for (const auto& k : cases) {
    EXPECT_EQ(unblock_all(*ctx_, k.class_name, k.queue_name), k.expected)
        << k.class_name.value_or("-") << " " << k.queue_name.value_or("-");
  }
  EXPECT_EQ(count(tables_.blocked_executions), 0);
  EXPECT_EQ(count(tables_.ready_executions), 4);
  EXPECT_EQ(unblock_all(*ctx_, std::nullopt, std::nullopt), 0u);
}

TEST_P(AdminWaitingJobsTest, UnblockAllTakesMoreRowsThanOneStatementMayBind) {
  // block_every_job blocks all n jobs, more rows than one statement may bind, so unblock_all must
  // split its work.
  const auto n = past_bind_limit();
  add_jobs(n);
  block_every_job();
  EXPECT_EQ(unblock_all(*ctx_, std::nullopt, std::nullopt), n);
  EXPECT_EQ(count(tables_.ready_executions), static_cast<std::int64_t>(n));
  EXPECT_EQ(count(tables_.blocked_executions), 0);
}

TEST_P(AdminWaitingJobsTest, CancelBlockedRemovesTheJobAndOnlyABlockedOne) {
  const auto ids = add_jobs(3);
  block(ids[0]);
  ready::insert(*conn(), tables_, ids[1], "default", 0, db::now_utc());
  schedule(ids[2]);
  // Cancelling a blocked job deletes the job row itself.
  EXPECT_TRUE(cancel_blocked(*ctx_, ids[0]));
  EXPECT_FALSE(cancel_blocked(*ctx_, ids[0]));
  EXPECT_FALSE(job(ids[0]).has_value());
  // Ready and scheduled jobs are refused and keep their rows.
  EXPECT_FALSE(cancel_blocked(*ctx_, ids[1]));
  EXPECT_FALSE(cancel_blocked(*ctx_, ids[2]));
  EXPECT_TRUE(job(ids[1]).has_value());
  EXPECT_EQ(count(tables_.ready_executions), 1);
  EXPECT_EQ(count(tables_.scheduled_executions), 1);
}

TEST_P(AdminWaitingJobsTest, CancelScheduledFinishesTheJobOnce) {
  const auto ids = add_jobs(2);
  schedule(ids[0]);
  block(ids[1]);
  EXPECT_TRUE(cancel_scheduled(*ctx_, ids[0]));
  const auto finished_at = job(ids[0])->finished_at;
  ASSERT_TRUE(finished_at.has_value());
  // A second cancel reports false and leaves finished_at as the first cancel set it.
  EXPECT_FALSE(cancel_scheduled(*ctx_, ids[0]));
  EXPECT_EQ(job(ids[0])->finished_at, finished_at);
  // A blocked job is not a scheduled one, so false, and its blocked row stays.
  EXPECT_FALSE(cancel_scheduled(*ctx_, ids[1]));
  EXPECT_FALSE(job(ids[1])->finished_at.has_value());
  EXPECT_EQ(count(tables_.blocked_executions), 1);
}

TEST_P(AdminWaitingJobsTest, UnblockRacingAReleaseOfTheSameRowLeavesOneReadyRow) {
  const auto id = add_jobs(1)[0];
  block(id);
  // start_release opens a transaction that releases the blocked row for Job/1. while_held runs the
  // call while that transaction is still open.
  auto release = start_release("Job/1");
  // The release wins: unblock reports false and the only ready row is the one the release made.
  EXPECT_FALSE(while_held(*release, [&] { return unblock(*ctx_, id); }));
  EXPECT_EQ(count(tables_.ready_executions), 1);
  EXPECT_EQ(count(tables_.blocked_executions), 0);
}

TEST_P(AdminWaitingJobsTest, CancelRacingAReleaseOfTheSameRowLeavesTheReleasedJob) {
  const auto id = add_jobs(1)[0];
  block(id);
  auto release = start_release("Job/1");
  // The cancel loses to the release, so the job survives with a ready row.
  EXPECT_FALSE(while_held(*release, [&] { return cancel_blocked(*ctx_, id); }));
  EXPECT_TRUE(job(id).has_value());
  EXPECT_EQ(count(tables_.ready_executions), 1);
}

TEST_P(AdminWaitingJobsTest, CancelRacingThePromotionOfTheSameJobLeavesItToRun) {
  const auto id = add_jobs(1)[0];
  schedule(id);
  // The promotion looks two hours ahead, which takes the job due in one.
  auto promotion = start_promotion(db::now_utc() + std::chrono::hours(2));
  // The cancel loses, so the job stays unfinished and ready to run.
  EXPECT_FALSE(while_held(*promotion, [&] { return cancel_scheduled(*ctx_, id); }));
  EXPECT_FALSE(job(id)->finished_at.has_value());
  EXPECT_EQ(count(tables_.ready_executions), 1);
}

TEST_P(AdminWaitingJobsTest, UnblockAllLeavesARowBeingReleasedToItsRelease) {
  const auto ids = add_jobs(2);
  block(ids[0], "default", 0, "Job/1");
  block(ids[1], "default", 0, "Job/2");
  auto release = start_release("Job/1");
  // unblock_all runs on its own thread while the release of Job/1 is still open.
  auto pending = std::async(std::launch::async, [&] { return unblock_all(*ctx_, std::nullopt, std::nullopt); });
  // PostgreSQL and MySQL pass the locked row over; SQLite waits for the release's commit.
  pending.wait_for(300ms);
  // The wait gives backends that skip locked rows time to finish; committing lets SQLite go on.
  release->tx.commit();
  // Only the Job/2 row counts for unblock_all. The release made Job/1 ready, so there are two
  // ready rows.
  EXPECT_EQ(pending.get(), 1u);
  EXPECT_EQ(count(tables_.ready_executions), 2);
  EXPECT_EQ(count(tables_.blocked_executions), 0);
}

TEST_P(AdminWaitingJobsTest, FailuresCarryTheCallsOwnMessage) {
  const auto missing = context_without_tables();
  EXPECT_EQ(failure_of([&] { unblock(*missing, 3); }).rfind("Failed to unblock job 3: ", 0), 0u);
  // Even with no filter given, the bulk call fails with its own prefix.
  EXPECT_EQ(failure_of([&] { unblock_all(*missing, {}, {}); }).rfind("Failed to unblock all blocked jobs: ", 0), 0u);
  EXPECT_EQ(failure_of([&] { cancel_blocked(*missing, 3); }).rfind("Failed to cancel blocked job 3: ", 0), 0u);
  EXPECT_EQ(failure_of([&] { cancel_scheduled(*missing, 3); }).rfind("Failed to cancel scheduled job 3: ", 0), 0u);
}

// Each test runs once per backend, named by backend_label.
INSTANTIATE_TEST_SUITE_P(AllBackends, AdminWaitingJobsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::admin
