// Job pick-up from the dispatch channel: the ledger, shutdown and the wait of
// an exclusive job for its siblings.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "error/error.hpp"
#include "logging/capture.hpp"
#include "support/log_lines.hpp"
#include "runtime/block_on.hpp"
#include "runtime/manual_clock.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

using namespace std::chrono_literals;
using context::ClaimState;

using runtime::testing::ManualClock;

class PickJob : public ::testing::Test {
 protected:
  // The members are built in declaration order, so ctx_ and clock_ exist before worker_ takes
  // them; moving worker_ above them in the class would hand Worker empty pointers.
  PickJob()
      : ctx_(test_support::test_context(test_support::test_pool(db::Backend::Sqlite), {})),
        clock_(std::make_shared<ManualClock>()),
        worker_(std::make_shared<Worker>(ctx_, clock_)) {}

  // The ledger entry is set to Dispatched before the send, which is the state the tests expect a
  // pick to turn into HandedOut or leave as it was; the job id is derived from the claim id, so
  // claim 3 carries job 30 with active job id "j3".
  void dispatch(std::int64_t claimed_id, bool exclusive = false) {
    ctx_->ledger_set(claimed_id, ClaimState::Dispatched);
    auto runnable = std::make_shared<context::Runnable>();
    runnable->class_name = "Job";
    runnable->exclusive = exclusive;
    ClaimedRow claim;
    claim.id = claimed_id;
    claim.job_id = claimed_id * 10;
    entities::tavrin_jobs::Model job;
    job.id = claim.job_id;
    job.class_name = "Job";
    job.active_job_id = "j" + std::to_string(claimed_id);
    auto execution = std::make_shared<Execution>(ctx_, worker_->exclusive_owner(), claim, job, std::move(runnable));
    // An ASSERT inside a void helper returns only from the helper, so a refused send fails the
    // test while the calling test body goes on.
    ASSERT_TRUE(worker_->dispatch().try_send(std::move(execution)));
  }

  // The picked claim's id, or the error text; the execution is kept, as a
  // worker thread would keep it while it runs.
  std::string pick(runtime::CancellationToken abandon = {}) {
    // block_on runs pick_job on runtime_ and rethrows its TavrinError here, whose text becomes the
    // result, such as "Runtime error: shutting down".
    try {
      // The execution is pushed before its id is read, so it stays alive after the helper returns.
      picked_.push_back(runtime::block_on(runtime_, worker_->pick_job(std::move(abandon))));
      return std::to_string(picked_.back()->claimed().id);
    } catch (const TavrinError& e) {
      return e.what();
    }
  }

  // Holds every picked execution until the fixture is destroyed; being declared first, it is
  // destroyed last, after worker_ and runtime_.
  std::vector<std::shared_ptr<Execution>> picked_;

  // Two threads; declared before ctx_, clock_ and worker_, so it is destroyed after all of them.
  runtime::Runtime runtime_{2};
  std::shared_ptr<context::AppContext> ctx_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<Worker> worker_;
};

// Claims leave the channel in dispatch order, and only the picked one moves from Dispatched to
// HandedOut.
TEST_F(PickJob, MarksThePickedClaimHandedOut) {
  dispatch(1);
  dispatch(2);
  EXPECT_EQ(pick(), "1");
  EXPECT_EQ(ctx_->ledger_snapshot(),
            (context::ClaimSnapshot{{1, ClaimState::HandedOut}, {2, ClaimState::Dispatched}}));
}

// The shutdown token is cancelled before the pick, so the pick ends with the shutdown error
// although claim 1 waits in the channel, and its ledger state is left untouched.
TEST_F(PickJob, ShutdownWinsOverWaitingClaimsAndLeavesThemDispatched) {
  dispatch(1);
  ctx_->shutdown_token.cancel();
  EXPECT_EQ(pick(), "Runtime error: shutting down");
  EXPECT_EQ(ctx_->ledger_snapshot(), (context::ClaimSnapshot{{1, ClaimState::Dispatched}}));
}

// A closed channel with nothing in it ends the pick with the "No job found" error rather than a
// wait.
TEST_F(PickJob, AClosedChannelHasNoJob) {
  worker_->dispatch().close();
  EXPECT_EQ(pick(), "Runtime error: No job found");
}

TEST_F(PickJob, AnExclusiveJobWithoutSiblingsComesAtOnce) {
  // A claim in CleanupPending does not count as a sibling, and an empty list of sleeps shows the
  // exclusive pick never waited on the clock.
  ctx_->ledger_set(5, ClaimState::CleanupPending);  // ran already: no sibling
  dispatch(1, true);
  EXPECT_EQ(pick(), "1");
  EXPECT_TRUE(clock_->sleeps().empty());
}

using test_support::count_logged;

// Claims 7 (InFlight) and 8 (Dispatched) are siblings of exclusive claim 1; the hook clears both
// at the first sleep that reaches 65 s, so warnings fall at 30 s and 60 s only, each naming two
// siblings.
TEST_F(PickJob, AnExclusiveJobWaitsForItsSiblingsAndWarnsEveryThirtySeconds) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::worker=warn"), logging::OutputStyle{});
  ctx_->ledger_set(7, ClaimState::InFlight);
  ctx_->ledger_set(8, ClaimState::Dispatched);
  dispatch(1, true);
  // The hook runs at each sleep of the manual clock with the time the clock has reached.
  clock_->on_sleep([&](auto at) {
    if (at >= 65s) {
      ctx_->ledger_remove(7);
      ctx_->ledger_set(8, ClaimState::CleanupPending);
    }
  });
  EXPECT_EQ(pick(), "1");
  EXPECT_EQ(ctx_->ledger_snapshot().at(1), ClaimState::HandedOut);
  EXPECT_EQ(count_logged(log, "Exclusive job still waiting for sibling claims to drain"), 2u);
  EXPECT_EQ(count_logged(log, "waited_secs=30"), 1u);
  EXPECT_EQ(count_logged(log, "waited_secs=60"), 1u);
  EXPECT_EQ(count_logged(log, "siblings=2"), 2u);
}

// Claim 7 in flight makes claim 1 wait; the shutdown raised at the first sleep reaching 1 s ends
// the wait with its own error text, and claim 1 goes back to Dispatched.
TEST_F(PickJob, ShutdownDuringTheExclusiveWaitPutsTheClaimBackToDispatched) {
  ctx_->ledger_set(7, ClaimState::InFlight);
  dispatch(1, true);
  clock_->on_sleep([&](auto at) {
    if (at >= 1s) ctx_->shutdown_token.cancel();
  });
  EXPECT_EQ(pick(), "Runtime error: shutting down during exclusive wait");
  EXPECT_EQ(ctx_->ledger_snapshot().at(1), ClaimState::Dispatched) << "the drain gives it back to ready";
}

// A pick abandoned (a signal's handler raised in its thread) ends at once, even
// while another pick holds the turn through a long exclusive wait.
TEST_F(PickJob, AnAbandonedPickEndsWhileAnotherPickHoldsItsTurn) {
  // Claim 7 in flight keeps exclusive claim 1 waiting, so the first pick sleeps and holds the turn
  // inside the hook.
  ctx_->ledger_set(7, ClaimState::InFlight);
  dispatch(1, true);
  // Cancelled before the second pick starts, so that pick is abandoned from its first step.
  const runtime::CancellationToken abandon;
  abandon.cancel();
  std::optional<std::future_status> abandoned_pick;
  std::string abandoned_error;
  clock_->on_sleep([&](auto) {
    // Only the first sleep starts the second pick; later sleeps return at once.
    if (abandoned_pick) return;
    // Inside the exclusive wait, which holds the turn until this returns.
    auto other = boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), worker_->pick_job(abandon),
                                       boost::asio::use_future);
    // Waits in real time, because the hook blocks the clock; a timeout would show the abandoned
    // pick stuck behind the held turn.
    abandoned_pick = other.wait_for(10s);
    if (abandoned_pick == std::future_status::ready) {
      try {
        other.get();
      } catch (const TavrinError& e) {
        abandoned_error = e.what();
      }
    }
    // Removing the sibling ends the exclusive wait, so the first pick returns claim 1.
    ctx_->ledger_remove(7);
  });
  EXPECT_EQ(pick(), "1");
  EXPECT_EQ(abandoned_pick, std::future_status::ready);
  // An abandoned pick reports the same text as a shutdown.
  EXPECT_EQ(abandoned_error, "Runtime error: shutting down");
}

// The abandon token is cancelled at the first sleep reaching 1 s, and the pick returns claim 1
// instead of an error; a clock still below 2 s proves it left the wait long before the sibling was
// removed at 60 s.
TEST_F(PickJob, AnExclusiveJobWhosePickIsAbandonedComesBackAtOnce) {
  ctx_->ledger_set(7, ClaimState::InFlight);
  dispatch(1, true);
  const runtime::CancellationToken abandon;
  clock_->on_sleep([&](auto at) {
    if (at >= 1s) abandon.cancel();
    if (at >= 60s) ctx_->ledger_remove(7);  // bounds the wait of a pick that missed it
  });
  EXPECT_EQ(pick(abandon), "1") << "for the caller to give back";
  EXPECT_LT(clock_->now().time_since_epoch(), 2s) << "while its sibling still ran";
}

}  // namespace
}  // namespace tavrin::worker
