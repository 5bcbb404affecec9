// The concurrency maintenance pass on each backend.
#include <gtest/gtest.h>

#include "db/quote.hpp"
#include "dispatcher/concurrency_maintenance.hpp"
#include "dispatcher/dispatcher_fixture.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "query_builder/semaphores.hpp"

namespace tavrin::dispatcher::test {
namespace {

using core::JobDestination;
using namespace std::chrono_literals;

using test_support::logged;

// Fixture that seeds semaphores and runs maintenance passes, all against the single instant
// `now_`, so each expiry below is an exact offset from the time the pass compares against.
class MaintenanceTest : public DispatcherTest {
 protected:
  void semaphore(const std::string& key, std::int64_t value, db::Timestamp expires_at) {
    // The test stops here if insert_if_absent reports false, so each key can be seeded only once
    // per test.
    ASSERT_TRUE(query_builder::semaphores::insert_if_absent(*conn(), tables_, key, value, expires_at, now_));
  }
  // One full pass with a key limit of 500 unless given, always at `now_`, so a second pass sees
  // the same clock as the first.
  void pass(std::uint64_t key_limit = 500) { run_concurrency_maintenance(*ctx_, *conn(), key_limit, now_); }

  // Whole seconds, taken once when the fixture is built; the cases show that a row expiring
  // exactly at `now_` counts as not expired, so expiry is a strict "before now".
  const db::Timestamp now_ = seconds_ago(0);
};

// Trace: "gone" has an expired semaphore, which is deleted, and its expired job is released into a
// new semaphore (TestJob is unregistered, limit 1, so value 0). "full" has a live semaphore at 0,
// so its expired row waits. "free" has value 2 and two expired rows; the pass releases one job and
// the value drops from 2 to 1. "waiting" and "exact" are not expired, and "edge" expires exactly
// at `now_`, so it is kept.
TEST_P(MaintenanceTest, ExpiredSemaphoresGoAndEachExpiredKeyWithAFreeSlotReleasesOneJob) {
  // Expired semaphore: deleted, and its key released, which creates a new one.
  semaphore("gone", 0, now_ - 1s);
  const auto gone = blocked_job("gone", now_ - 5s);
  // A full key stays blocked even though its blocked row has expired.
  semaphore("full", 0, now_ + 60s);
  const auto full = blocked_job("full", now_ - 5s);
  // Two free slots, three expired rows: one job per pass, the key's next by priority.
  semaphore("free", 2, now_ + 60s);
  // This row has not expired, yet it is the one released: the key qualifies through its expired
  // rows, and the job then comes from the key's queue by priority, lowest number first.
  const auto free_first = blocked_job("free", now_ + 30s, 0);  // not expired itself, but first in line
  const auto free_second = blocked_job("free", now_ - 5s, 1);
  const auto free_third = blocked_job("free", now_ - 5s, 2);
  // Not expired: left alone. Expiring exactly now: not expired either.
  const auto waiting = blocked_job("waiting", now_ + 30s);
  const auto exact = blocked_job("exact", now_);
  semaphore("edge", 1, now_);

  // Captures info lines so the pass's own counts and key list can be checked.
  logging::LogCapture capture(*logging::Filter::parse("info"));
  pass();
  EXPECT_EQ(destination_of(gone), JobDestination::Ready);
  EXPECT_EQ(semaphore_value("gone"), 0);
  EXPECT_EQ(destination_of(full), JobDestination::Blocked);
  EXPECT_EQ(destination_of(free_first), JobDestination::Ready);
  EXPECT_EQ(destination_of(free_second), JobDestination::Blocked);
  EXPECT_EQ(destination_of(free_third), JobDestination::Blocked);
  // One release per key per pass: 2 slots become 1, not 0, even though two expired rows are
  // waiting.
  EXPECT_EQ(semaphore_value("free"), 1);
  EXPECT_EQ(destination_of(waiting), JobDestination::Blocked);
  EXPECT_EQ(destination_of(exact), JobDestination::Blocked);
  EXPECT_EQ(semaphore_value("edge"), 1);
  EXPECT_TRUE(logged(capture, "Cleaned up 1 expired semaphores"));
  // Only keys with expired blocked rows are listed, sorted by name; "waiting" and "exact" are
  // absent, and "full" is listed even though nothing can be released for it.
  EXPECT_TRUE(logged(capture, R"(Found 3 expired concurrency keys to unblock: ["free", "full", "gone"])"));
  EXPECT_TRUE(logged(capture, fmt::format("Unblocked job {} for concurrency key: gone", gone)));

  // The second pass releases the next "free" job by priority (priority 1). Priority 2 still waits,
  // and "full" still has no slot.
  pass();
  EXPECT_EQ(destination_of(free_second), JobDestination::Ready);
  EXPECT_EQ(destination_of(free_third), JobDestination::Blocked);
  EXPECT_EQ(destination_of(full), JobDestination::Blocked);
}

// Three keys each have one expired row. The limit of 2 takes "a" and "b" first and returns 2, the
// next call takes the remaining "c" and returns 1, and a call with nothing left returns 0.
TEST_P(MaintenanceTest, TheKeyLimitTakesTheFirstKeysAndTheRestWait) {
  const auto a = blocked_job("a", now_ - 5s);
  const auto b = blocked_job("b", now_ - 5s);
  const auto c = blocked_job("c", now_ - 5s);
  EXPECT_EQ(unblock_blocked_executions(*ctx_, *conn(), 2, now_), 2u);
  EXPECT_EQ(destination_of(a), JobDestination::Ready);
  EXPECT_EQ(destination_of(b), JobDestination::Ready);
  EXPECT_EQ(destination_of(c), JobDestination::Blocked);
  EXPECT_EQ(unblock_blocked_executions(*ctx_, *conn(), 2, now_), 1u);
  EXPECT_EQ(destination_of(c), JobDestination::Ready);
  EXPECT_EQ(unblock_blocked_executions(*ctx_, *conn(), 2, now_), 0u);
}

// When no semaphore exists for a released key, one is created from the class limit less the
// released job: "Pair" (limit 2) ends at 1, and an unregistered class falls back to limit 1 and
// ends at 0.
TEST_P(MaintenanceTest, AReleasedKeyWithoutSemaphoreTakesItsClassLimit) {
  register_class("Pair", 2, std::nullopt, context::ConcurrencyConflict::Block);
  const auto pair = blocked_job("pair", now_ - 5s, 0, "Pair");
  const auto single = blocked_job("single", now_ - 5s, 0, "Unregistered");
  pass();
  EXPECT_EQ(destination_of(pair), JobDestination::Ready);
  EXPECT_EQ(semaphore_value("pair"), 1);
  EXPECT_EQ(destination_of(single), JobDestination::Ready);
  EXPECT_EQ(semaphore_value("single"), 0);
}

TEST_P(MaintenanceTest, AFailedCleanupReleasesNothingInThatPass) {
  const auto job = blocked_job("k", now_ - 5s);
  // Dropping the semaphores table makes the cleanup step fail on every backend.
  conn()->execute("DROP TABLE " + db::quote_ident(backend(), tables_.semaphores));
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  pass();
  // The warning carries the error's debug form, whose kind is UndefinedTable.
  EXPECT_TRUE(logged(capture, "Error cleaning up expired semaphores: Database(DbError { kind: UndefinedTable"));
  // Once cleanup fails, the pass stops before the unblock step, so the expired job stays blocked
  // until a later pass.
  EXPECT_EQ(destination_of(job), JobDestination::Blocked);
}

// Every test above runs once per backend, named by backend_label.
INSTANTIATE_TEST_SUITE_P(AllBackends, MaintenanceTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::dispatcher::test
