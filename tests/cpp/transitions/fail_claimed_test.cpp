// Failing a claimed execution: the failure record, the claim, the slots, and
// a second attempt that finds the claim gone.
#include <gtest/gtest.h>

#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/failed_executions.hpp"
#include "support/claim_fixture.hpp"
#include "transitions/fail_claimed.hpp"

namespace tavrin::transitions::test {
using test_support::ClaimTest;
namespace {

// Fixture that runs fail_claimed_execution either in a transaction it opens itself or on a plain
// connection, so each test can compare both paths against the same backend.
class FailClaimedTest : public ClaimTest {
 protected:
  // The find_by_id result is dereferenced without a check, so call this only for a claim id that
  // add_claimed has just created.
  entities::tavrin_claimed_executions::Model claim_of(std::int64_t claim_id) {
    auto c = conn();
    return *query_builder::claimed_executions::find_by_id(*c, tables_, claim_id);
  }
  // Returns nullopt when the job has no failed_executions row and the stored error text otherwise,
  // so tests can tell "no record" apart from a record with some text.
  std::optional<std::string> failure_of(std::int64_t job_id) {
    auto c = conn();
    const auto row = query_builder::failed_executions::find_by_job_id(*c, tables_, job_id);
    if (!row) return std::nullopt;
    return row->error;
  }
  // The bool is passed straight through from fail_claimed_execution; the tests treat true as "the
  // claim was still there and is now failed".
  bool fail(const entities::tavrin_claimed_executions::Model& claim, std::string_view error, bool own_tx) {
    auto c = conn();
    if (!own_tx) return fail_claimed_execution(*ctx_, *c, claim, error, db::now_utc());
    db::Transaction tx(*c);
    const bool failed = fail_claimed_execution(*ctx_, *c, claim, error, db::now_utc());
    // Reached only when the call returns normally; a throw skips the commit.
    tx.commit();
    return failed;
  }
};

// Both loop passes use their own key (k1 and k2), because rows left by the first pass stay in the
// tables during the second.
TEST_P(FailClaimedTest, AClaimBecomesAFailedJobAndItsSlotsGoToTheNextBlockedJob) {
  ctx_->settings.experimental_queue_concurrency = {{"limited", 1}};
  register_class("Keyed", 1);
  for (const bool in_caller_tx : {true, false}) {
    SCOPED_TRACE(in_caller_tx ? "caller's transaction" : "plain connection");
    const std::string key = in_caller_tx ? "k1" : "k2";
    const auto claim = claim_of(add_claimed({.queue = "limited", .class_name = "Keyed", .key = key}));
    const auto waiting = add_blocked({.class_name = "Keyed", .key = key});
    // Both counters start at zero, so the claim holds every slot. Afterwards the queue counter
    // rises to its limit of 1, while the key slot goes to the waiting job.
    set_semaphore(key, 0);
    set_semaphore("queue:limited", 0);

    EXPECT_TRUE(fail(claim, "worker died", in_caller_tx));

    EXPECT_EQ(failure_of(claim.job_id), "worker died");
    EXPECT_FALSE(has_row(tables_.claimed_executions, claim.job_id));
    EXPECT_EQ(semaphore_value("queue:limited"), 1);
    EXPECT_TRUE(has_row(tables_.ready_executions, waiting));
    EXPECT_FALSE(has_row(tables_.blocked_executions, waiting));
    EXPECT_EQ(semaphore_value(key), 0);  // given back, then taken by the released job
  }
}

// Queue limit 3 with 1 free. The first failure gives one slot back (1 -> 2). The second call finds
// no claim and returns false, so the counter stays at 2 and the failure text stays "first".
TEST_P(FailClaimedTest, ASecondAttemptFindsTheClaimGoneAndGivesNothingBackTwice) {
  ctx_->settings.experimental_queue_concurrency = {{"limited", 3}};
  const auto claim = claim_of(add_claimed({.queue = "limited"}));
  set_semaphore("queue:limited", 1);
  EXPECT_TRUE(fail(claim, "first", true));
  EXPECT_FALSE(fail(claim, "second", true));
  EXPECT_EQ(failure_of(claim.job_id), "first");
  EXPECT_EQ(semaphore_value("queue:limited"), 2);
}

TEST_P(FailClaimedTest, AJobThatFinishedMeanwhileGetsNoFailureRecord) {
  const auto claim = claim_of(add_claimed({}));
  {
    auto c = conn();
    // Deleting the claim row alone is enough to make the later call return false and write no
    // failure record.
    query_builder::claimed_executions::delete_by_id(*c, tables_, claim.id);  // its outcome was stored
  }
  EXPECT_FALSE(fail(claim, "too late", false));
  EXPECT_EQ(failure_of(claim.job_id), std::nullopt);
}

// A failure row that already exists is left untouched: the call still returns true and removes the
// claim, but the text stays "original".
TEST_P(FailClaimedTest, AnExistingFailureRecordKeepsItsText) {
  const auto claim = claim_of(add_claimed({}));
  {
    auto c = conn();
    query_builder::failed_executions::insert(*c, tables_, claim.job_id, std::string("original"), db::now_utc());
  }
  EXPECT_TRUE(fail(claim, "later", true));
  EXPECT_EQ(failure_of(claim.job_id), "original");
  EXPECT_EQ(count(tables_.claimed_executions), 0);
}

// With the semaphores table dropped, the queue slot release throws DbError even on the
// plain-connection path. The test expects the claim row to survive and no failure row to exist, so
// the earlier steps must not stand.
TEST_P(FailClaimedTest, AFailedQueueSlotReleaseUndoesTheWholeChange) {
  ctx_->settings.experimental_queue_concurrency = {{"limited", 1}};
  const auto claim = claim_of(add_claimed({.queue = "limited"}));
  {
    auto c = conn();
    c->execute(fmt::format("DROP TABLE {}", db::quote_ident(backend(), tables_.semaphores)));
  }
  EXPECT_THROW(fail(claim, "worker died", false), db::DbError);
  EXPECT_TRUE(has_row(tables_.claimed_executions, claim.job_id));
  EXPECT_EQ(failure_of(claim.job_id), std::nullopt);
}

// Each test runs once for every backend from all_backends, named by backend_label.
INSTANTIATE_TEST_SUITE_P(AllBackends, FailClaimedTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::transitions::test
