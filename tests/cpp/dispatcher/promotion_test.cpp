// Promotion of due scheduled jobs on each backend.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "dispatcher/dispatcher_fixture.hpp"
#include "dispatcher/promotion.hpp"
#include "error/error.hpp"
#include "logging/capture.hpp"
#include "support/deadlock_retry.hpp"
#include "support/log_lines.hpp"
#include "query_builder/blocked_executions.hpp"

namespace tavrin::dispatcher::test {
namespace {

using core::JobDestination;
using Strings = std::set<std::string>;

using test_support::logged;

// No members of its own, only a separate test suite name.
class PromotionTest : public DispatcherTest {};

// Promotion order is scheduled time first, then priority (lower number first). With a batch of 2,
// "earliest" (60 s ago) and "late_high" (30 s, priority 1) go before "late_low" (priority 5). The
// second batch takes "late_low" and "due_now", because a job scheduled exactly at `now` is due.
// The third batch finds nothing, and "future" stays scheduled.
TEST_P(PromotionTest, DueJobsArePromotedInBatchesInRunOrder) {
  const auto now = seconds_ago(0);
  const auto late_low = scheduled_job(now - std::chrono::seconds(30), "mail", 5);
  const auto late_high = scheduled_job(now - std::chrono::seconds(30), "mail", 1);
  const auto earliest = scheduled_job(now - std::chrono::seconds(60), "reports", 9);
  const auto due_now = scheduled_job(now, "mail", 0);
  const auto future = scheduled_job(now + std::chrono::seconds(3600), "mail", 0);

  logging::LogCapture capture(*logging::Filter::parse("info"));
  EXPECT_EQ(promote(2, now), (Strings{"mail", "reports"}));
  // Compared in ascending id order, not in the order the jobs were promoted.
  EXPECT_EQ(ready_job_ids(), (std::vector<std::int64_t>{late_high, earliest}));
  EXPECT_TRUE(logged(capture, "Dispatch scheduled jobs size: 2"));

  EXPECT_EQ(promote(2, now), (Strings{"mail"}));
  EXPECT_EQ(ready_job_ids(), (std::vector<std::int64_t>{late_low, late_high, earliest, due_now}));

  EXPECT_EQ(promote(2, now), Strings{});
  EXPECT_EQ(destination_of(future), JobDestination::Scheduled);
  EXPECT_EQ(count(tables_.scheduled_executions), 1);
}

TEST_P(PromotionTest, KeyedJobsAreReadyBlockedOrDiscardedByTheirClass) {
  register_class("Blocker", 1, 30, context::ConcurrencyConflict::Block);
  register_class("Dropper", 1, std::nullopt, context::ConcurrencyConflict::Discard);
  const auto due = seconds_ago(5);
  struct Case {
    const char* class_name;
    std::optional<std::string> key;
    bool key_full;
    JobDestination expected;
  };
  // A free key goes to ready and takes its slot, and an empty key counts as no key. A full key
  // blocks for a Block class and for an unregistered class, and is discarded for the Discard
  // class.
  const std::vector<Case> cases = {
      {"Blocker", "Blocker/free", false, JobDestination::Ready},
      {"Blocker", "", false, JobDestination::Ready},  // an empty key is none
      {"Blocker", "Blocker/full", true, JobDestination::Blocked},
      {"Unknown", "Unknown/full", true, JobDestination::Blocked},  // unregistered: limit 1, Block
      {"Dropper", "Dropper/full", true, JobDestination::Discarded},
  };
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // For key_full cases, take_slots is called on the key before its job is written.
    if (c.key_full) take_slots(*c.key, 1, 1);
    // One queue per case, so the returned queue set shows that only cases 0 and 1 reached ready.
    ids.push_back(scheduled_job(due, fmt::format("q{}", i), 0, c.key, c.class_name));
  }

  logging::LogCapture capture(*logging::Filter::parse("info"));
  // Taken before the promotion, so the expiry offsets below are measured from an earlier instant,
  // within the 2 s tolerance.
  const auto start = db::now_utc();
  EXPECT_EQ(promote(100), (Strings{"q0", "q1"}));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(destination_of(ids[i]), cases[i].expected) << i;
  EXPECT_EQ(count(tables_.scheduled_executions), 0);
  EXPECT_EQ(semaphore_value("Blocker/free"), 0);

  auto c = conn();
  const auto expiry_in = [&](const char* key) {
    const auto row = query_builder::blocked_executions::find_one_by_key_for_update(*c, tables_, key, false);
    return std::chrono::duration<double>(row->expires_at - start).count();
  };
  // The class's duration of 30 sets the block period. An unregistered class uses the 60 s period
  // from the settings.
  EXPECT_NEAR(expiry_in("Blocker/full"), 30, 2);
  EXPECT_NEAR(expiry_in("Unknown/full"), 60, 2);  // the settings' concurrency period
  EXPECT_TRUE(logged(capture, "Scheduled job `Blocker' blocked due to concurrency limit"));
  EXPECT_TRUE(logged(capture, "Scheduled job `Dropper' discarded due to concurrency limit"));
}

TEST_P(PromotionTest, BatchSizeBeyondTheSignedRangeIsCapped) {
  for (int i = 0; i < 3; ++i) scheduled_job(seconds_ago(1));
  // A batch size above the signed 64-bit range is capped rather than failing, and all 3 due jobs
  // are promoted.
  EXPECT_EQ(promote(std::numeric_limits<std::uint64_t>::max()), (Strings{"default"}));
  EXPECT_EQ(ready_job_ids().size(), 3u);
}

// Once an insert into the ready table fails, the error propagates as DbError and the transaction
// rolls back, so even the job inserted before the failing one stays scheduled.
TEST_P(PromotionTest, AFailedInsertLeavesTheWholeBatchScheduled) {
  trap_inserts(tables_.ready_executions);
  const auto first = scheduled_job(seconds_ago(10));
  const auto trapped = scheduled_job(seconds_ago(5), "trap");
  EXPECT_THROW(promote(10), db::DbError);
  EXPECT_EQ(destination_of(first), JobDestination::Scheduled);
  EXPECT_EQ(destination_of(trapped), JobDestination::Scheduled);
}

// Without the scheduled table the selection fails: it is logged, thrown as FetchFailed, and
// nothing reaches the ready table.
TEST_P(PromotionTest, AFailedSelectionIsLoggedAndWritesNothing) {
  scheduled_job(seconds_ago(1));
  conn()->execute("DROP TABLE " + db::quote_ident(backend(), tables_.scheduled_executions));
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  EXPECT_THROW(promote(10), FetchFailed);
  EXPECT_TRUE(logged(capture, "Error fetching scheduled jobs: Some(Database("));
  EXPECT_EQ(count(tables_.ready_executions), 0);
}

// Dispatchers racing over the same rows, with and without skip-locked
// fetches: every job is promoted exactly once and no promotion fails.
class PromotionRaceTest : public DispatcherTest {};

// Two rounds, with and without skip-locked fetches, of 240 jobs and 4 threads each. Ready rows
// from the first round remain, so `promoted` accumulates and the second round expects 480.
TEST_P(PromotionRaceTest, RacingDispatchersPromoteEachJobOnce) {
  constexpr int kJobs = 240;
  constexpr int kDispatchers = 4;
  std::size_t promoted = 0;
  for (const bool skip_locked : {true, false}) {
    SCOPED_TRACE(skip_locked ? "skip locked" : "locked");
    ctx_->settings.use_skip_locked = skip_locked;
    // Scheduled 51 to 100 seconds ago with priorities 0 to 2, so every job is already due.
    for (int i = 0; i < kJobs; ++i) scheduled_job(seconds_ago(100 - i % 50), "default", i % 3);
    ASSERT_EQ(count(tables_.scheduled_executions), kJobs);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kDispatchers; ++t) {
      threads.emplace_back([&] {
        // Any failure in one thread ends every thread's loop at its next check.
        while (failures == 0) {
          try {
            // A deadlock in the selection ends the pass as FetchFailed; the
            // dispatcher selects again at its next tick, and so does this one.
            const auto queues = test_support::retry_failed_passes(
                [&] {
                  return db::run_transaction(
                      *pool_, [&](db::Connection& tx) { return dispatch_scheduled_jobs(tx, *ctx_, 15, db::now_utc()); },
                      {.retry = &db::retry_deadlocks()});
                },
                [](const std::exception& e) {
                  // Only deadlocks and FetchFailed lead to another pass; any other error ends up
                  // in the catch below.
                  return test_support::deadlocked(e) || dynamic_cast<const FetchFailed*>(&e) != nullptr;
                });
            // A skip-locked pass may come back empty while others hold the
            // last rows; only an empty table ends a dispatcher here.
            if (queues.empty() && count(tables_.scheduled_executions) == 0) return;
          } catch (const std::exception& e) {
            ++failures;
            ADD_FAILURE() << e.what();
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count(tables_.scheduled_executions), 0);
    // Adds this round's jobs to the running total, since ready rows from earlier rounds stay.
    promoted += kJobs;
    const auto ready = ready_job_ids();
    EXPECT_EQ(ready.size(), promoted);
    EXPECT_EQ(std::set<std::int64_t>(ready.begin(), ready.end()).size(), promoted);
  }
}

INSTANTIATE_TEST_SUITE_P(AllBackends, PromotionTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);
INSTANTIATE_TEST_SUITE_P(AllBackends, PromotionRaceTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::dispatcher::test
