// Queue slots and the hand-over of freed concurrency slots to blocked jobs.
#include <gtest/gtest.h>

#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "logging/capture.hpp"
#include "support/claim_fixture.hpp"
#include "transitions/queue_slots.hpp"
#include "transitions/release_next_blocked.hpp"

namespace tavrin::transitions::test {
using test_support::ClaimTest;
using test_support::TestJob;
using test_support::logged;
namespace {

// Each helper takes a fresh connection without a transaction, so every acquire or release is a
// separate statement sequence.
class QueueSlotsTest : public ClaimTest {
 protected:
  // True when a slot was granted. It is also true for a queue with no configured limit, because
  // nothing is counted there.
  bool acquire(const std::string& queue) {
    auto c = conn();
    return try_acquire_queue_slot(*ctx_, *c, queue, db::now_utc());
  }
  void release(const std::string& queue) {
    auto c = conn();
    release_queue_slot(*ctx_, *c, queue, db::now_utc());
  }
};

// Limit 2. The first acquire creates the row with one slot taken (value 1). The second brings it
// to 0, and the third is refused with the value unchanged. Releases then count up 1, 2, 2.
TEST_P(QueueSlotsTest, ALimitedQueueGrantsItsSlotsAndTakesThemBack) {
  ctx_->settings.experimental_queue_concurrency = {{"mail", 2}};
  EXPECT_TRUE(acquire("mail"));
  EXPECT_EQ(semaphore_value("queue:mail"), 1);
  EXPECT_TRUE(acquire("mail"));
  EXPECT_FALSE(acquire("mail"));
  EXPECT_EQ(semaphore_value("queue:mail"), 0);
  release("mail");
  EXPECT_EQ(semaphore_value("queue:mail"), 1);
  release("mail");
  release("mail");
  EXPECT_EQ(semaphore_value("queue:mail"), 2);  // never above the limit
}

// take_queue_slots grants min(wanted, free). Trace: 3 - 2 = 1 left; take(5) gets 1 and leaves 0;
// take(1) gets 0. Two releases give 2; take(1) leaves 1. Forced to 0, take(9) gets 0.
TEST_P(QueueSlotsTest, SeveralSlotsAreTakenAtOnceAsFarAsTheyGo) {
  ctx_->settings.experimental_queue_concurrency = {{"mail", 3}};
  const auto take = [&](std::int64_t wanted) {
    auto c = conn();
    db::Transaction tx(*c);
    // The limit is passed explicitly here and matches the configured value of 3.
    const auto taken = take_queue_slots(*ctx_, *c, "mail", 3, wanted, db::now_utc());
    tx.commit();
    return taken;
  };
  EXPECT_EQ(take(2), 2);  // the first take creates the row
  EXPECT_EQ(semaphore_value("queue:mail"), 1);
  EXPECT_EQ(take(5), 1);
  EXPECT_EQ(take(1), 0);
  EXPECT_EQ(semaphore_value("queue:mail"), 0);
  release("mail");
  release("mail");
  EXPECT_EQ(take(1), 1);
  EXPECT_EQ(semaphore_value("queue:mail"), 1);
  set_semaphore("queue:mail", 0);
  EXPECT_EQ(take(9), 0);
  // For a queue without a row, the first take is also capped by the limit: wanting 5 of 2 grants 2
  // and creates the row at 0.
  ctx_->settings.experimental_queue_concurrency = {{"new", 2}};
  // This last take runs outside any transaction.
  auto c = conn();
  EXPECT_EQ(take_queue_slots(*ctx_, *c, "new", 2, 5, db::now_utc()), 2);
  EXPECT_EQ(semaphore_value("queue:new"), 0);
}

// Two configurations: no limits at all, and a limit only for "Mail". In both, "mail" is unlimited,
// so acquires always succeed and a release leaves the semaphores table empty.
TEST_P(QueueSlotsTest, QueuesWithoutALimitCostNoStatement) {
  for (const auto& limits : {std::map<std::string, std::int32_t>{}, std::map<std::string, std::int32_t>{{"Mail", 1}}}) {
    ctx_->settings.experimental_queue_concurrency = limits;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(acquire("mail"));  // names match exactly
    release("mail");
    EXPECT_EQ(count(tables_.semaphores), 0);
  }
  // A release whose row is gone writes nothing.
  ctx_->settings.experimental_queue_concurrency = {{"mail", 1}};
  // The queue is limited now, but with no row present the release creates none.
  release("mail");
  EXPECT_EQ(count(tables_.semaphores), 0);
}

// The dropped table makes the release fail. The error is logged at warn level with the
// queue:<name> label and then rethrown as DbError, not swallowed.
TEST_P(QueueSlotsTest, AFailedReleaseIsLoggedAndPassedOn) {
  ctx_->settings.experimental_queue_concurrency = {{"mail", 1}};
  {
    auto c = conn();
    c->execute(fmt::format("DROP TABLE {}", db::quote_ident(backend(), tables_.semaphores)));
  }
  logging::LogCapture capture(*logging::Filter::parse("warn"));
  EXPECT_THROW(release("mail"), db::DbError);
  EXPECT_TRUE(logged(capture, "Failed to release queue:mail semaphore: "));
}

INSTANTIATE_TEST_SUITE_P(AllBackends, QueueSlotsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

// Runs release_next_blocked_job inside a transaction it commits, and returns whether a blocked job
// moved to ready.
class ReleaseBlockedTest : public ClaimTest {
 protected:
  bool release_next(const std::string& key, std::int32_t limit) {
    auto c = conn();
    db::Transaction tx(*c);
    const bool released = release_next_blocked_job(*ctx_, *c, key, limit, db::now_utc());
    tx.commit();
    return released;
  }
};

// Order is priority first (0 before 5), then id; queue "other" shows the queue name plays no part.
// Each release takes one slot of k: 3 -> 2 -> 1 -> 0. The job on "elsewhere" is never touched and
// remains as the one blocked row.
TEST_P(ReleaseBlockedTest, TheFirstBlockedJobByPriorityThenIdGoesToReady) {
  const auto low = add_blocked({.priority = 5, .key = "k"});
  const auto first = add_blocked({.queue = "other", .priority = 0, .key = "k"});
  const auto second = add_blocked({.priority = 0, .key = "k"});
  add_blocked({.key = "elsewhere"});
  set_semaphore("k", 3);

  EXPECT_TRUE(release_next("k", 3));
  EXPECT_EQ(job_ids_in(tables_.ready_executions), std::vector<std::int64_t>{first});
  EXPECT_TRUE(release_next("k", 3));
  EXPECT_TRUE(release_next("k", 3));
  EXPECT_EQ(job_ids_in(tables_.ready_executions), (std::vector<std::int64_t>{low, first, second}));
  EXPECT_EQ(semaphore_value("k"), 0);
  EXPECT_FALSE(release_next("k", 3));  // none blocked on k any more
  EXPECT_EQ(count(tables_.blocked_executions), 1);
}

// With the key counter at 0 there is no slot to take, so the call returns false and the job stays
// blocked.
TEST_P(ReleaseBlockedTest, NoFreeSlotLeavesTheBlockedJobWhereItIs) {
  const auto job = add_blocked({.key = "k"});
  set_semaphore("k", 0);
  EXPECT_FALSE(release_next("k", 1));
  EXPECT_TRUE(has_row(tables_.blocked_executions, job));
  EXPECT_EQ(count(tables_.ready_executions), 0);
}

// The blocked row's own queue_name and priority are overwritten with 'stale' and 99 below. The
// ready row must still show "jobs-queue" and 7, so those values come from the job, not from the
// blocked row.
TEST_P(ReleaseBlockedTest, TheReadyRowTakesTheJobsQueueAndPriority) {
  const auto job = add_blocked({.queue = "jobs-queue", .priority = 7, .key = "k"});
  {
    auto c = conn();
    c->execute(fmt::format("UPDATE {} SET {} = 'stale', {} = 99", db::quote_ident(backend(), tables_.blocked_executions),
                           db::quote_ident(backend(), "queue_name"), db::quote_ident(backend(), "priority")));
  }
  EXPECT_TRUE(release_next("k", 1));  // no semaphore row yet: created with limit - 1
  auto c = conn();
  const auto row = c->query_one(fmt::format("SELECT * FROM {}", db::quote_ident(backend(), tables_.ready_executions)));
  EXPECT_EQ(row->get_i64("job_id"), job);
  EXPECT_EQ(row->get_opt_string("queue_name"), "jobs-queue");
  EXPECT_EQ(row->get_i64("priority"), 7);
  // 1 - 1 = 0: the row was created with the released job's slot already taken.
  EXPECT_EQ(semaphore_value("k"), 0);
}

// For each case, a blocked job waits on the same key (if any) before the ended job's slots are
// given back via unblock_next_job. Without a semaphore row nothing is released. A class that was
// never registered still releases its waiter. A keyless job on the limited queue raises its
// counter from 1 to 2.
TEST_P(ReleaseBlockedTest, UnblockingGivesBackTheSlotsTheEndedJobHeld) {
  ctx_->settings.experimental_queue_concurrency = {{"limited", 2}};
  register_class("Limited", 1);
  struct Case {
    const char* name;
    TestJob ended;
    bool key_row;
    bool expect_released;
    std::optional<std::int64_t> queue_slots_after;
  } cases[] = {
      {"keyed job, slot handed on", {.class_name = "Limited", .key = "a"}, true, true, std::nullopt},
      {"keyed job, no semaphore row", {.class_name = "Limited", .key = "b"}, false, false, std::nullopt},
      {"unregistered class counts as limit 1", {.class_name = "Gone", .key = "c"}, true, true, std::nullopt},
      {"limited queue, no key", {.queue = "limited"}, false, false, 2},
  };
  // The loop variable is named c, so the connection inside the loop is conn_ to avoid a clash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::int64_t> waiting;
    if (c.ended.key) {
      waiting = add_blocked({.class_name = c.ended.class_name, .key = c.ended.key});
      if (c.key_row) set_semaphore(*c.ended.key, 0);
    }
    // Only the queue case gets a queue counter, set one below its limit of 2.
    if (c.queue_slots_after) set_semaphore("queue:limited", 1);
    const auto ended = add_ready(c.ended);
    {
      auto conn_ = conn();
      db::Transaction tx(*conn_);
      unblock_next_job(*ctx_, *conn_, ended, db::now_utc());
      tx.commit();
    }
    if (waiting) {
      EXPECT_EQ(has_row(tables_.ready_executions, *waiting), c.expect_released);
      EXPECT_EQ(has_row(tables_.blocked_executions, *waiting), !c.expect_released);
      if (c.key_row) EXPECT_EQ(semaphore_value(*c.ended.key), 0);  // given back, then taken by the released job
    }
    if (c.queue_slots_after) EXPECT_EQ(semaphore_value("queue:limited"), c.queue_slots_after);
  }
  // A job that no longer exists gives back nothing.
  auto c = conn();
  // An id with no job row is expected to be a no-op rather than an error.
  EXPECT_NO_THROW(unblock_next_job(*ctx_, *c, 999999, db::now_utc()));
}

// The hand-over insert fails because ready_executions is gone. Unlike release_queue_slot,
// unblock_next_job does not rethrow: only the failed step is undone, and the caller's transaction
// commits.
TEST_P(ReleaseBlockedTest, AFailedHandOverRollsBackOnlyItselfInsideTheTransaction) {
  register_class("Limited", 1);
  const auto waiting = add_blocked({.class_name = "Limited", .key = "k"});
  set_semaphore("k", 0);
  const auto ended = add_ready({.class_name = "Limited", .key = "k"});
  {
    auto c = conn();
    // The hand-over's ready insert fails: the table is gone.
    c->execute(fmt::format("DROP TABLE {}", db::quote_ident(backend(), tables_.ready_executions)));
  }
  auto c = conn();
  db::Transaction tx(*c);
  // This write happens in the caller's transaction before the call, so the test can check that it
  // survives the failed step.
  c->execute(fmt::format("UPDATE {} SET {} = 'marked' WHERE {} = {}", db::quote_ident(backend(), tables_.jobs),
                         db::quote_ident(backend(), "queue_name"), db::quote_ident(backend(), "id"), ph(1)),
             {ended});
  EXPECT_NO_THROW(unblock_next_job(*ctx_, *c, ended, db::now_utc()));
  tx.commit();
  // The statement before the tolerated step and the slot given back both stand.
  EXPECT_EQ(semaphore_value("k"), 1);
  EXPECT_TRUE(has_row(tables_.blocked_executions, waiting));
  auto check = conn();
  EXPECT_EQ(check->query_one(fmt::format("SELECT {} FROM {} WHERE {} = {}", db::quote_ident(backend(), "queue_name"),
                                         db::quote_ident(backend(), tables_.jobs), db::quote_ident(backend(), "id"),
                                         ph(1)),
                             {ended})
                ->get_opt_string("queue_name"),
            "marked");
}

INSTANTIATE_TEST_SUITE_P(AllBackends, ReleaseBlockedTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::transitions::test
