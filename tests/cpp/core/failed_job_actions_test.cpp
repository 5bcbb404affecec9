// Retry and discard of failed jobs on each backend.
#include <gtest/gtest.h>

#include <thread>

#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "error/error.hpp"
#include "core/failed_job_actions.hpp"
#include "logging/capture.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "semaphore/semaphore.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"

namespace tavrin::core::failed_job_actions {
namespace {

namespace failed = query_builder::failed_executions;
namespace jobs = query_builder::jobs;

// Ends every captured log line with a newline and joins them, so a test can search for a message
// without knowing which line holds it.
std::string joined(const logging::LogCapture& capture) {
  std::string out;
  for (const auto& line : capture.lines()) out += line + "\n";
  return out;
}

// Each test gets its own job tables from JobTablesTest and a context built over that pool and
// those tables; retry reads registered concurrency classes and settings from that context.
class FailedJobActionsTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    ctx_ = test_support::test_context(pool_, tables_);
  }

  // A job with a failed execution; returns the job id.
  std::int64_t failed_job(const std::string& class_name, std::optional<std::string> key = {},
                          const std::string& queue = "default") {
    // Inserts the jobs row first, then a failed execution that names it, both at the current time.
    // Priority 3 is the value the first retry test expects to find copied into the ready
    // execution.
    auto c = conn();
    jobs::NewJob job;
    job.queue_name = queue;
    job.class_name = class_name;
    job.priority = 3;
    job.concurrency_key = std::move(key);
    const auto id = jobs::insert(*c, tables_, job, db::now_utc());
    failed::insert(*c, tables_, id, std::string("{\"message\":\"boom\"}"), db::now_utc());
    return id;
  }
  // Registers a class with its slot limit, optional period and conflict policy in the shared
  // context, so a keyed retry of that class follows that policy.
  void register_class(const std::string& name, std::int32_t limit, std::optional<std::int32_t> duration,
                      context::ConcurrencyConflict policy) {
    test_support::register_concurrency_class(*ctx_, name, limit, duration, policy);
  }
  // Acquires the key's semaphore `limit` times, leaving no free slot for a later keyed retry of
  // the same key.
  void fill_slots(const std::string& key, int limit) {
    auto c = conn();
    for (int i = 0; i < limit; ++i) semaphore::acquire_semaphore(*c, tables_, key, limit, db::now_utc());
  }
  // Dereferences without a check, so the job must still have a failed execution when this is
  // called.
  entities::tavrin_failed_executions::Model failed_row(std::int64_t job_id) { return *failed::find_by_job_id(*conn(), tables_, job_id); }
  std::int64_t count(const std::string& table) {
    return conn()->query_one("SELECT COUNT(*) AS n FROM " + db::quote_ident(backend(), table))->get_i64("n");
  }
  // Runs the body in a transaction on the pool and returns what the body returns; the bulk tests
  // use this to get their counts.
  template <typename F>
  auto in_tx(F&& f) {
    return db::run_transaction(*pool_, std::forward<F>(f));
  }

  std::shared_ptr<context::AppContext> ctx_;
};

TEST_P(FailedJobActionsTest, RetryWithoutKeyMakesTheJobReadyAndLeavesItsRowAlone) {
  const auto id = failed_job("Plain");
  const auto before = jobs::find_by_id(*conn(), tables_, id);
  logging::LogCapture capture(*logging::Filter::parse("info"));
  // retry takes the failed row as read before the transaction, not a fresh read inside it.
  in_tx([&](db::Connection& tx) { retry(tx, tables_, *ctx_, failed_row(id), db::now_utc()); });
  auto ready = conn()->query_one("SELECT * FROM " + db::quote_ident(backend(), tables_.ready_executions));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->get_i64("job_id"), id);
  EXPECT_EQ(ready->get_string("queue_name"), "default");
  EXPECT_EQ(ready->get_i64("priority"), 3);
  EXPECT_EQ(count(tables_.failed_executions), 0);
  // The jobs row compares equal before and after, so a retry without a key changes only the
  // execution tables.
  EXPECT_EQ(jobs::find_by_id(*conn(), tables_, id), before);
  EXPECT_NE(joined(capture).find(fmt::format("Retried failed job {}", id)), std::string::npos);
}

// Four keyed jobs. The one with a free slot goes ready. A registered Block class on a full key is
// blocked for its own 30 seconds, and an unregistered class on a full key is blocked for 60
// seconds. The Discard class is finished instead of waiting.
TEST_P(FailedJobActionsTest, KeyedRetryIsRoutedByFreeSlotsAndTheClassPolicy) {
  register_class("Blocker", 1, 30, context::ConcurrencyConflict::Block);
  register_class("Dropper", 1, std::nullopt, context::ConcurrencyConflict::Discard);
  const auto free_slot = failed_job("Blocker", "Blocker/free");
  const auto blocked = failed_job("Blocker", "Blocker/full");
  const auto unregistered = failed_job("Unknown", "Unknown/full");
  const auto discarded = failed_job("Dropper", "Dropper/full");
  // Fills only the three "full" keys, so "Blocker/free" still has its one slot when the first job
  // is retried.
  for (const char* key : {"Blocker/full", "Unknown/full", "Dropper/full"}) fill_slots(key, 1);

  logging::LogCapture capture(*logging::Filter::parse("info"));
  const auto start = db::now_utc();
  for (auto id : {free_slot, blocked, unregistered, discarded})
    in_tx([&](db::Connection& tx) { retry(tx, tables_, *ctx_, failed_row(id), db::now_utc()); });

  auto c = conn();
  EXPECT_EQ(count(tables_.ready_executions), 1);
  EXPECT_TRUE(c->query_one(fmt::format("SELECT 1 AS x FROM {} WHERE {} = {}",
                                       db::quote_ident(backend(), tables_.ready_executions),
                                       db::quote_ident(backend(), "job_id"), free_slot)));
  const auto b = query_builder::blocked_executions::find_one_by_key_for_update(*c, tables_, "Blocker/full", false);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->job_id, blocked);
  // Two seconds covers the time between `start` and each retry's own clock read.
  const auto slack = std::chrono::seconds(2);
  EXPECT_NEAR(std::chrono::duration<double>(b->expires_at - start).count(), 30, slack.count());
  const auto u = query_builder::blocked_executions::find_one_by_key_for_update(*c, tables_, "Unknown/full", false);
  ASSERT_TRUE(u);
  EXPECT_NEAR(std::chrono::duration<double>(u->expires_at - start).count(), 60, slack.count());
  EXPECT_TRUE(jobs::find_by_id(*c, tables_, discarded)->finished_at.has_value());
  EXPECT_FALSE(jobs::find_by_id(*c, tables_, blocked)->finished_at.has_value());
  // Every retry removes its failed execution, whichever of the ready, blocked or discarded paths
  // it took.
  EXPECT_EQ(count(tables_.failed_executions), 0);
  const auto log = joined(capture);
  EXPECT_NE(log.find("Retried job `Blocker' blocked due to concurrency limit"), std::string::npos);
  EXPECT_NE(log.find("Retried job `Dropper' discarded due to concurrency limit"), std::string::npos);
}

TEST_P(FailedJobActionsTest, ARetryBlocksForThePeriodTheEnqueueWouldUse) {
  // The second setting is too large to fit in i64 milliseconds, and for it the retry uses 60
  // seconds. That is the same period the unregistered class got above, where no setting applied.
  struct Case {
    Duration setting;
    std::chrono::seconds expected;
  } cases[] = {
      {Duration::seconds(90), std::chrono::seconds(90)},
      {Duration{9'223'372'036'854'775, 808'000'000}, std::chrono::seconds(60)},  // past i64 milliseconds
  };
  for (const auto& c : cases) {
    ctx_->settings.default_concurrency_control_period = c.setting;
    // A key per case, so the single blocked execution read back belongs to this case.
    const std::string key = fmt::format("Unknown/{}", c.setting.secs);
    const auto id = failed_job("Unknown", key);
    fill_slots(key, 1);
    const auto now = test_support::whole_seconds(db::now_utc());  // MySQL keeps whole seconds
    // The retry is given the truncated `now`, so the blocked row's times can be compared exactly.
    in_tx([&](db::Connection& tx) { retry(tx, tables_, *ctx_, failed_row(id), now); });
    const auto blocked = query_builder::blocked_executions::find_one_by_key_for_update(*conn(), tables_, key, false);
    ASSERT_TRUE(blocked);
    // expires_at is exactly `now` plus the period and created_at is `now`, so the retry takes its
    // times from the argument, not from the clock.
    EXPECT_EQ(blocked->expires_at, now + c.expected) << c.setting.secs;
    EXPECT_EQ(blocked->created_at, now);
  }
}

TEST_P(FailedJobActionsTest, DiscardFinishesTheJobAndAMissingJobIsNotFound) {
  const auto id = failed_job("Plain");
  in_tx([&](db::Connection& tx) { discard(tx, tables_, failed_row(id), db::now_utc()); });
  EXPECT_TRUE(jobs::find_by_id(*conn(), tables_, id)->finished_at.has_value());
  EXPECT_EQ(count(tables_.failed_executions), 0);

  // A failed row naming a job id with no jobs row. Both retry (op 0) and discard (op 1) must raise
  // a TavrinError whose debug form wraps the message as a transaction error.
  entities::tavrin_failed_executions::Model ghost{.id = 1, .job_id = 987654, .error = std::nullopt, .created_at = db::now_utc()};
  for (int op = 0; op < 2; ++op) {
    try {
      in_tx([&](db::Connection& tx) {
        if (op == 0) retry(tx, tables_, *ctx_, ghost, db::now_utc());
        else discard(tx, tables_, ghost, db::now_utc());
      });
      // Reached only when the transaction returned without throwing.
      FAIL() << "no error for a missing job";
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.debug_string(), R"(Transaction("Custom Error: Job with ID 987654 not found"))");
    }
  }
}

TEST_P(FailedJobActionsTest, BulkOperationsCountWhatTheyDeleted) {
  failed_job("A", {}, "q1");
  failed_job("A", {}, "q1");
  failed_job("B", {}, "q2");
  // A filter that matches nothing deletes nothing and returns 0.
  std::uint64_t n = in_tx([&](db::Connection& tx) {
    return retry_all(tx, tables_, *ctx_, failed::Filter{.queue_name = std::string("nothing")}, db::now_utc());
  });
  EXPECT_EQ(n, 0u);
  n = in_tx([&](db::Connection& tx) { return retry_all(tx, tables_, *ctx_, failed::Filter{.queue_name = std::string("q1")}, db::now_utc()); });
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(count(tables_.ready_executions), 2);
  // An empty filter takes every remaining failed execution; only the q2 job is left after the q1
  // retry.
  n = in_tx([&](db::Connection& tx) { return discard_all(tx, tables_, failed::Filter{}, db::now_utc()); });
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(count(tables_.failed_executions), 0);
}

// Five rounds race a retry against a discard of the same failed row. Exactly one may succeed, and
// the job must end up either ready or finished, never both and never neither.
TEST_P(FailedJobActionsTest, ConcurrentRetryAndDiscardOfOneJobNeverBothTakeEffect) {
  for (int round = 0; round < 5; ++round) {
    const auto id = failed_job("Plain");
    const auto row = failed_row(id);
    // Atomic because both threads may increment it.
    std::atomic<int> succeeded{0};
    // A loser may fail with a database error or with a TavrinError. Either is swallowed, and only
    // a success is counted.
    std::thread a([&] {
      try {
        in_tx([&](db::Connection& tx) { retry(tx, tables_, *ctx_, row, db::now_utc()); });
        ++succeeded;
      } catch (const db::DbError&) {
      } catch (const TavrinError&) {
      }
    });
    std::thread b([&] {
      try {
        in_tx([&](db::Connection& tx) { discard(tx, tables_, row, db::now_utc()); });
        ++succeeded;
      } catch (const db::DbError&) {
      } catch (const TavrinError&) {
      }
    });
    a.join();
    b.join();
    EXPECT_EQ(succeeded.load(), 1);
    const bool ready = conn()->query_one(fmt::format("SELECT COUNT(*) AS n FROM {} WHERE {} = {}",
                                                     db::quote_ident(backend(), tables_.ready_executions),
                                                     db::quote_ident(backend(), "job_id"), id))
                           ->get_i64("n") == 1;
    const bool finished = jobs::find_by_id(*conn(), tables_, id)->finished_at.has_value();
    // Ready and finished must differ: one is true, the other false.
    EXPECT_NE(ready, finished) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(AllBackends, FailedJobActionsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::core::failed_job_actions
