// A recurring run becomes a job exactly once per (task key, run time).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/enqueue_fixture.hpp"
#include "db/quote.hpp"
#include "logging/capture.hpp"
#include "recurring/run_transaction.hpp"
#include "support/test_databases.hpp"

namespace tavrin::recurring {
namespace {

using namespace std::chrono_literals;
using context::ConcurrencyConflict;
using core::JobDestination;

class RunTransactionTest : public core::test::EnqueueTest {
 protected:
  // The static counter is shared by all calls, including those from the scheduler threads, so each
  // run gets a distinct active_job_id. Serial 1 is zero-padded to "run000000001".
  RecurringRun run(const std::string& task_key, db::Timestamp run_at) const {
    static std::atomic<int> serial{0};
    return {.queue_name = "default",
            .class_name = "Nightly",
            .arguments = "{}",
            .active_job_id = fmt::format("run{:09}", ++serial),
            .task_key = task_key,
            .run_at = run_at,
            .priority = 2};
  }
  // The constrained-run test expects a blocked run to expire 60 seconds out when its constraint
  // sets no duration, which matches the value passed here.
  StoredRun store(const RecurringRun& r) { return store_run(*pool_, tables_, r, Duration::seconds(60)); }

  db::Timestamp at(int minute) const { return base_ + std::chrono::minutes(minute); }

  // Whole seconds, so the stored scheduled_at compares equal to at(0).
  db::Timestamp base_ = test_support::whole_seconds(db::now_utc());
};

TEST_P(RunTransactionTest, EachPairIsEnqueuedOnceAndALosingRunLeavesNothing) {
  // Captures logs at trace level so the skip message below can be found.
  logging::LogCapture capture(*logging::Filter::parse("trace"));
  const auto first = store(run("nightly", at(0)));
  EXPECT_TRUE(first.enqueued);
  EXPECT_EQ(destination_of(first.row.id), JobDestination::Ready);
  EXPECT_EQ(first.row.scheduled_at, at(0));

  // The same task key and run time a second time: nothing is enqueued, and all three tables keep
  // one row each.
  const auto again = store(run("nightly", at(0)));
  EXPECT_FALSE(again.enqueued);
  EXPECT_EQ(count(tables_.jobs), 1);
  EXPECT_EQ(count(tables_.recurring_executions), 1);
  EXPECT_EQ(count(tables_.ready_executions), 1);
  const auto lines = capture.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // Only the first 19 characters of the formatted time are matched against the log text.
    return line.find(fmt::format("Skipping job nightly at {} - already claimed by another scheduler",
                                 db::format_timestamp(at(0)).substr(0, 19))) != std::string::npos;
  }));

  // Another run time of the task, or another task at the same time, is a new pair.
  EXPECT_TRUE(store(run("nightly", at(1))).enqueued);
  EXPECT_TRUE(store(run("hourly", at(0))).enqueued);
  // One original run plus the two new pairs makes three jobs.
  EXPECT_EQ(count(tables_.jobs), 3);
}

TEST_P(RunTransactionTest, AConstrainedRunIsRoutedUnderItsLimit) {
  struct Case {
    const char* name;
    ConcurrencyConflict on_conflict;
    int slots_taken;
    std::optional<std::int64_t> duration;
    bool enqueued;
    JobDestination expected;
  } cases[] = {
      {"free slot", ConcurrencyConflict::Block, 0, std::nullopt, true, JobDestination::Ready},
      {"full, block", ConcurrencyConflict::Block, 1, std::nullopt, true, JobDestination::Blocked},
      {"full, block for its own time", ConcurrencyConflict::Block, 1, 300, true, JobDestination::Blocked},
      {"full, discard", ConcurrencyConflict::Discard, 1, std::nullopt, false, JobDestination::Discarded},
  };
  // Each case takes its own minute and its own key "Nightly/<minute>", so the cases share neither
  // a slot nor a pair.
  int minute = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = fmt::format("Nightly/{}", minute);
    // Occupies the single slot beforehand in the cases that need the limit full.
    if (c.slots_taken) take_slots(key, 1, c.slots_taken);
    RecurringRun r = run("nightly", at(minute++));
    r.constraint = context::ConcurrencyConstraint{.key = key, .limit = 1, .duration_seconds = c.duration,
                                                  .on_conflict = c.on_conflict};
    // Taken before storing, so it is a valid lower bound for the expiry.
    const auto before = db::now_utc();
    const auto stored = store(r);
    EXPECT_EQ(stored.enqueued, c.enqueued);
    EXPECT_EQ(destination_of(stored.row.id), c.expected);
    EXPECT_EQ(stored.row.concurrency_key, key);
    if (c.expected == JobDestination::Blocked) {
      auto conn_ = conn();
      const auto row = conn_->query_one(fmt::format("SELECT {} FROM {}", db::quote_ident(backend(), "expires_at"),
                                                    db::quote_ident(backend(), tables_.blocked_executions)) +
                                        fmt::format(" WHERE {} = {}", db::quote_ident(backend(), "job_id"),
                                                    core::test::placeholder(backend(), 1)),
                                        {stored.row.id});
      const auto expires = row->get_timestamp("expires_at");
      // For example, the 300-second case must expire between before+300s (truncated to whole
      // seconds) and now+301s. Cases without a duration use 60 seconds.
      const auto span = std::chrono::seconds(c.duration.value_or(60));
      EXPECT_GE(expires, test_support::whole_seconds(before) + span);
      EXPECT_LE(expires, db::now_utc() + span + 1s);
    }
  }
  // The discarded run keeps its claim: trying the pair again writes nothing.
  const auto jobs = count(tables_.jobs);
  // The discard case used at(3). Storing that pair again is refused, so the discarded run still
  // holds its claim.
  EXPECT_FALSE(store(run("nightly", at(3))).enqueued);
  EXPECT_EQ(count(tables_.jobs), jobs);
}

TEST_P(RunTransactionTest, AFailedRunLeavesThePairFree) {
  // The trapped run below is sent to queue "trap", and storing it throws DbError.
  trap_inserts(tables_.ready_executions);
  RecurringRun trapped = run("nightly", at(0));
  trapped.queue_name = "trap";
  EXPECT_THROW(store(trapped), db::DbError);
  // Both counts are zero after the failure, so the job and the pair's claim were undone together;
  // this is why the same pair succeeds afterwards.
  EXPECT_EQ(count(tables_.jobs), 0);
  EXPECT_EQ(count(tables_.recurring_executions), 0);
  EXPECT_TRUE(store(run("nightly", at(0))).enqueued);
}

// Three threads store the same 12 pairs at once. Each pair must be enqueued by exactly one of
// them, giving 12 in every table.
TEST_P(RunTransactionTest, ThreeSchedulersOnThreeConnectionsEnqueueEachRunTimeOnce) {
  constexpr int kSchedulers = 3;
  constexpr int kRunTimes = 12;
  std::atomic<int> enqueued{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> schedulers;
  for (int s = 0; s < kSchedulers; ++s) {
    schedulers.emplace_back([&] {
      try {
        // Concurrent transactions take connections of their own from the pool.
        for (int i = 0; i < kRunTimes; ++i) {
          if (store(run("shared", at(i))).enqueued) ++enqueued;
        }
      } catch (const std::exception& e) {
        failed = true;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : schedulers) t.join();
  // Checked first, so the counts below are not read after a thread failed.
  ASSERT_FALSE(failed);
  EXPECT_EQ(enqueued.load(), kRunTimes);
  EXPECT_EQ(count(tables_.jobs), kRunTimes);
  EXPECT_EQ(count(tables_.recurring_executions), kRunTimes);
  EXPECT_EQ(count(tables_.ready_executions), kRunTimes);
}

INSTANTIATE_TEST_SUITE_P(AllBackends, RunTransactionTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::recurring
