// The claim ledger's transitions and the in-flight guard's unwinding rule.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "context/claim_ledger.hpp"

namespace tavrin::context {
namespace {

using enum ClaimState;

// `state` matters only for Set and defaults to Dispatched, so Remove steps leave it out.
struct Step {
  enum Op { Set, Remove } op;
  std::int64_t id;
  ClaimState state = Dispatched;
};

// `active` is the expected `active_count`, and `has_active` must agree with it being above 0.
struct TransitionCase {
  std::string name;
  std::vector<Step> steps;
  ClaimSnapshot expected;
  std::size_t active;
};

class LedgerTransitions : public testing::TestWithParam<TransitionCase> {};

// Applies the steps in order, then checks that the snapshot, the count and the boolean all agree.
TEST_P(LedgerTransitions, EndsInTheExpectedStateAndCount) {
  ClaimLedger ledger;
  for (const Step& step : GetParam().steps) {
    if (step.op == Step::Set)
      ledger.set(step.id, step.state);
    else
      ledger.remove(step.id);
  }
  EXPECT_EQ(ledger.snapshot(), GetParam().expected);
  EXPECT_EQ(ledger.active_count(), GetParam().active);
  EXPECT_EQ(ledger.has_active(), GetParam().active > 0);
}

// Set inserts or overwrites and Remove ignores an absent id. Only Dispatched and InFlight count as
// active, and a CleanupPending entry can be set active again. In FullLifecycle, 9 ends
// CleanupPending (not counted) and 10 Dispatched (counted), giving 1. Row names become test names,
// so they must stay letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, LedgerTransitions,
    testing::Values(
        TransitionCase{"Empty", {}, {}, 0},
        TransitionCase{"SetInserts", {{Step::Set, 7, Dispatched}}, {{7, Dispatched}}, 1},
        TransitionCase{"SetReplaces", {{Step::Set, 7, Dispatched}, {Step::Set, 7, InFlight}}, {{7, InFlight}}, 1},
        TransitionCase{"RemoveOfAbsentIdChangesNothing", {{Step::Set, 1, InFlight}, {Step::Remove, 2}},
                       {{1, InFlight}}, 1},
        TransitionCase{"RemoveFromAnyState",
                       {{Step::Set, 1, Dispatched}, {Step::Set, 2, InFlight}, {Step::Set, 3, CleanupPending},
                        {Step::Remove, 1}, {Step::Remove, 2}, {Step::Remove, 3}},
                       {}, 0},
        TransitionCase{"CleanupPendingAloneIsNotActive", {{Step::Set, 5, CleanupPending}}, {{5, CleanupPending}}, 0},
        TransitionCase{"DispatchedAndInFlightBothCount", {{Step::Set, 1, Dispatched}, {Step::Set, 2, InFlight}},
                       {{1, Dispatched}, {2, InFlight}}, 2},
        TransitionCase{"CleanupPendingCanBecomeActiveAgain",
                       {{Step::Set, 4, CleanupPending}, {Step::Set, 4, Dispatched}}, {{4, Dispatched}}, 1},
        TransitionCase{"FullLifecycle",
                       {{Step::Set, 9, Dispatched}, {Step::Set, 9, InFlight}, {Step::Set, 9, CleanupPending},
                        {Step::Set, 10, Dispatched}},
                       {{9, CleanupPending}, {10, Dispatched}}, 1}),
    [](const auto& info) { return info.param.name; });

// The snapshot is a value taken at call time and does not change when the ledger does.
TEST(ClaimLedger, SnapshotDoesNotFollowLaterChanges) {
  ClaimLedger ledger;
  ledger.set(1, InFlight);
  const ClaimSnapshot before = ledger.snapshot();
  ledger.set(1, CleanupPending);
  ledger.set(2, Dispatched);
  EXPECT_EQ(before, (ClaimSnapshot{{1, InFlight}}));
}

// Starting moves a Dispatched claim to HandedOut only while `stop` is not cancelled. After
// cancellation it returns false and leaves claim 2 Dispatched.
TEST(ClaimLedger, AClaimStartsOnlyWhileTheStopTokenIsNotCancelled) {
  ClaimLedger ledger;
  runtime::CancellationToken stop;
  ledger.set(1, Dispatched);
  ledger.set(2, Dispatched);
  EXPECT_TRUE(ledger.start_unless_cancelled(1, stop));
  stop.cancel();
  EXPECT_FALSE(ledger.start_unless_cancelled(2, stop));
  EXPECT_EQ(ledger.snapshot(), (ClaimSnapshot{{1, HandedOut}, {2, Dispatched}}));
}

// `begin_run` turns HandedOut into InFlight and fails for an absent id. From {1,2,3,4,9},
// `take_unstarted` returns and removes only 2, the one still Dispatched, because 1 is running by
// then, 3 runs, 4 awaits cleanup and 9 is absent. `take_if` removes an entry only if it is in the
// given state, so 5 goes and 1 stays.
TEST(ClaimLedger, ARunBeginsOnlyOnAClaimStillHeldAndUnrunClaimsAreTakenOnce) {
  ClaimLedger ledger;
  ledger.set(1, HandedOut);
  ledger.set(2, Dispatched);
  ledger.set(3, InFlight);
  ledger.set(4, CleanupPending);
  EXPECT_TRUE(ledger.begin_run(1));
  EXPECT_FALSE(ledger.begin_run(9)) << "given back meanwhile";
  EXPECT_EQ(ledger.take_unstarted({1, 2, 3, 4, 9}), (std::vector<std::int64_t>{2}));
  EXPECT_FALSE(ledger.begin_run(2));
  EXPECT_FALSE(ledger.take_if(1, HandedOut)) << "it runs";
  ledger.set(5, HandedOut);
  EXPECT_TRUE(ledger.take_if(5, HandedOut));
  EXPECT_EQ(ledger.snapshot(), (ClaimSnapshot{{1, InFlight}, {3, InFlight}, {4, CleanupPending}}));
}

// A pending outcome adds a CleanupPending entry with its callback, and removing the entry drops
// the callback with it.
TEST(ClaimLedger, APendingOutcomeStaysUntilItsEntryGoes) {
  ClaimLedger ledger;
  ledger.keep_pending_outcome(1, [](const AppContext&, std::chrono::steady_clock::time_point) { return true; });
  EXPECT_EQ(ledger.snapshot(), (ClaimSnapshot{{1, CleanupPending}}));
  EXPECT_EQ(ledger.active_count(), 0u) << "it holds no worker thread";
  EXPECT_EQ(ledger.pending_outcomes().size(), 1u);
  ledger.remove(1);
  EXPECT_TRUE(ledger.pending_outcomes().empty());
}

// Four threads use disjoint ids (t*1000 + i with i < 500) and drop the even ones, leaving 250
// InFlight each, so 1000 active if no write is lost.
TEST(ClaimLedger, ConcurrentWritersLoseNoEntry) {
  ClaimLedger ledger;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&ledger, t] {
      for (std::int64_t i = 0; i < 500; ++i) {
        const std::int64_t id = t * 1000 + i;
        ledger.set(id, Dispatched);
        ledger.set(id, InFlight);
        if (i % 2 == 0) ledger.remove(id);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(ledger.active_count(), 4u * 250u);
}

// How the guard's scope ends.
enum class Exit { Normally, ByException };

// `before` and `changed_inside` are nullopt when no entry is set at that stage. `after` is nullopt
// when the ledger must end up empty.
struct GuardCase {
  std::string name;
  std::optional<ClaimState> before;          // entry before the guard exists
  std::optional<ClaimState> changed_inside;  // set while the guard lives
  bool removed_inside = false;
  Exit exit;
  std::optional<ClaimState> after;  // nullopt: no entry
};

class GuardTransitions : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardTransitions, LeavesTheExpectedEntry) {
  const GuardCase& c = GetParam();
  constexpr std::int64_t id = 42;
  auto ledger = std::make_shared<ClaimLedger>();
  if (c.before) ledger->set(id, *c.before);

  // The guard lives only in this lambda, so throwing ends its scope by unwinding, and returning
  // ends it normally.
  auto body = [&] {
    InFlightGuard guard(ledger, id);
    EXPECT_EQ(ledger->snapshot().at(id), InFlight);
    if (c.changed_inside) ledger->set(id, *c.changed_inside);
    if (c.removed_inside) ledger->remove(id);
    if (c.exit == Exit::ByException) throw std::runtime_error("job failed");
  };
  if (c.exit == Exit::ByException)
    EXPECT_THROW(body(), std::runtime_error);
  else
    body();

  const ClaimSnapshot entries = ledger->snapshot();
  if (c.after) {
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at(id), *c.after);
  } else {
    EXPECT_TRUE(entries.empty());
  }
}

// Making the guard sets InFlight and overwrites CleanupPending. A normal exit leaves the entry
// alone. Unwinding turns InFlight into CleanupPending, keeps other states as they are and never
// puts back a removed entry.
INSTANTIATE_TEST_SUITE_P(
    Table, GuardTransitions,
    testing::Values(
        GuardCase{"NormalExitKeepsInFlight", std::nullopt, std::nullopt, false, Exit::Normally, InFlight},
        GuardCase{"UnwindingDemotesInFlight", Dispatched, std::nullopt, false, Exit::ByException, CleanupPending},
        GuardCase{"UnwindingLeavesDispatched", std::nullopt, Dispatched, false, Exit::ByException, Dispatched},
        GuardCase{"UnwindingLeavesCleanupPending", std::nullopt, CleanupPending, false, Exit::ByException,
                  CleanupPending},
        GuardCase{"UnwindingDoesNotRecreateARemovedEntry", std::nullopt, std::nullopt, true, Exit::ByException,
                  std::nullopt},
        GuardCase{"NormalExitAfterRemovalLeavesNothing", Dispatched, std::nullopt, true, Exit::Normally,
                  std::nullopt},
        GuardCase{"CreationRevivesCleanupPending", CleanupPending, std::nullopt, false, Exit::Normally, InFlight}),
    [](const auto& info) { return info.param.name; });

// The guard is made and destroyed inside the same outer unwind, so it counts as ending normally
// and leaves the entry InFlight rather than CleanupPending.
TEST(InFlightGuard, DestroyedDuringAnOuterUnwindButCreatedInsideItIsNotUnwinding) {
  // A guard made by a destructor that runs while another exception unwinds
  // ends normally from its own point of view.
  auto ledger = std::make_shared<ClaimLedger>();
  struct PerformsOnDestruction {
    std::shared_ptr<ClaimLedger> ledger;
    ~PerformsOnDestruction() { InFlightGuard guard(ledger, 1); }
  };
  try {
    PerformsOnDestruction performer{ledger};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ledger->snapshot(), (ClaimSnapshot{{1, InFlight}}));
}

// The guard holds shared ownership: the ledger outlives the caller's reset and goes only when the
// guard leaves the block.
TEST(InFlightGuard, KeepsTheLedgerAliveAfterItsOwnerDropsIt) {
  auto ledger = std::make_shared<ClaimLedger>();
  std::weak_ptr<ClaimLedger> watch = ledger;
  {
    std::optional<InFlightGuard> guard;
    guard.emplace(ledger, 3);
    ledger.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tavrin::context
