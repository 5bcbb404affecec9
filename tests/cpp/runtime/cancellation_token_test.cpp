// Broadcast wake-up, selects against timers and per-operation cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/block_on.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tavrin::runtime {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::eventually;
using testing::sleep_for;

TEST(CancellationToken, CancelWakesEveryWaiterOnce) {
  Runtime runtime(4);
  CancellationToken token;
  std::atomic<int> woken{0};
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 50; ++i) {
    tasks.push_back(runtime.spawn([](CancellationToken token, std::atomic<int>& woken) -> boost::asio::awaitable<void> {
      co_await token.wait();
      ++woken;
    }(token, woken)));
  }
  // Waits until all 50 are parked, so the cancel wakes parked waiters, not ones that have not
  // started yet.
  ASSERT_TRUE(eventually([&] { return token.waiter_count() == 50; }));
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_EQ(woken.load(), 0);

  // The copy shares the token's state: cancelling through it is seen by token. The second cancel
  // wakes nobody again, so woken stays at 50.
  const CancellationToken copy = token;
  copy.cancel();
  copy.cancel();
  ASSERT_TRUE(TaskHandle::join_all(tasks, 2s));
  EXPECT_EQ(woken.load(), 50);
  EXPECT_TRUE(token.is_cancelled());
  // Woken waiters are removed, so none remain registered.
  EXPECT_EQ(token.waiter_count(), 0u);
}

// On an already cancelled token, each of the three waits completes at once and parks nothing.
TEST(CancellationToken, WaitOnCancelledTokenCompletesAtOnce) {
  Runtime runtime(2);
  CancellationToken token;
  token.cancel();
  const auto started = std::chrono::steady_clock::now();
  block_on(runtime, [](CancellationToken token) -> boost::asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) co_await token.wait();
  }(token));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(token.waiter_count(), 0u);
}

struct SelectCase {
  const char* name;
  bool token_first;    // operand order in the `||`
  bool cancel_before;  // token already cancelled, else the timer must win
};

class CancellationTokenSelect : public ::testing::TestWithParam<SelectCase> {};

// Two hundred rounds per case, to catch races between the two branches.
TEST_P(CancellationTokenSelect, WinnerIsReportedAndNoWaiterIsLeft) {
  const SelectCase c = GetParam();
  Runtime runtime(4);
  for (int round = 0; round < 200; ++round) {
    CancellationToken token;
    if (c.cancel_before) token.cancel();
    // The timer is far off when the token must win, so only a leak or a lost wake-up can fail.
    const auto timer = c.cancel_before ? std::chrono::milliseconds(10s) : 1ms;
    const bool token_won = block_on(
        runtime, [](CancellationToken token, bool token_first, std::chrono::milliseconds timer) -> boost::asio::awaitable<bool> {
          // The token's result index follows operand order: 0 when it is written first, 1 when it
          // is second.
          if (token_first) co_return (co_await (token.wait() || sleep_for(timer))).index() == 0;
          co_return (co_await (sleep_for(timer) || token.wait())).index() == 1;
        }(token, c.token_first, timer));
    ASSERT_EQ(token_won, c.cancel_before) << "round " << round;
    // Whichever branch lost, its wait must leave no waiter registered on the token.
    ASSERT_EQ(token.waiter_count(), 0u) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(CancellationToken, CancellationTokenSelect,
                         ::testing::Values(SelectCase{"TokenFirstTokenWins", true, true},
                                           SelectCase{"TokenFirstTimerWins", true, false},
                                           SelectCase{"TimerFirstTokenWins", false, true},
                                           SelectCase{"TimerFirstTimerWins", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 1ms timer races the cancel. The delay cycles through 0, 150, and up to 900 microseconds, so
// the cancel lands before, near and after the timer fires.
TEST(CancellationToken, CancelRacingTheTimerNeverStrandsTheSelect) {
  Runtime runtime(8);
  for (int round = 0; round < 300; ++round) {
    CancellationToken token;
    auto task = runtime.spawn([](CancellationToken token) -> boost::asio::awaitable<void> {
      co_await (token.wait() || sleep_for(1ms));
    }(token));
    std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 150));
    token.cancel();
    ASSERT_TRUE(task.join_for(2s)) << "round " << round;
    ASSERT_EQ(token.waiter_count(), 0u);
  }
}

// The handler first runs successfully through cancel(). Emitting its slot afterwards must neither
// call it a second time nor report operation_aborted.
TEST(CancellationToken, SlotFiredAfterReleaseIsIgnored) {
  Runtime runtime(2);
  CancellationToken token;
  boost::asio::cancellation_signal signal;
  std::atomic<int> calls{0};
  std::atomic<bool> aborted{false};
  token.async_wait(boost::asio::bind_cancellation_slot(
      signal.slot(), boost::asio::bind_executor(runtime.executor(), [&](boost::system::error_code ec) {
        aborted = ec == boost::asio::error::operation_aborted;
        ++calls;
      })));
  token.cancel();
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  signal.emit(boost::asio::cancellation_type::terminal);
  // Gives a stray second call 20ms to show up.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(aborted.load());
}

// Three raw async_waits. Resetting the only handle completes each of them with operation_aborted.
TEST(CancellationToken, DroppingTheLastHandleAbortsParkedWaits) {
  Runtime runtime(2);
  std::optional<CancellationToken> token(std::in_place);
  std::atomic<int> aborted{0};
  for (int i = 0; i < 3; ++i) {
    token->async_wait(boost::asio::bind_executor(runtime.executor(), [&](boost::system::error_code ec) {
      if (ec == boost::asio::error::operation_aborted) ++aborted;
    }));
  }
  token.reset();
  EXPECT_TRUE(eventually([&] { return aborted.load() == 3; }));
}

TEST(CancellationToken, WaitsParkedOnARuntimeAreDroppedWhenItGoesFirst) {
  std::optional<Runtime> runtime(std::in_place, 2);
  // Three separate tokens, each given one wait on the runtime that is destroyed below.
  std::vector<CancellationToken> parked(3);
  for (const CancellationToken& token : parked)
    token.async_wait(boost::asio::bind_executor(runtime->executor(), [](boost::system::error_code) {}));
  for (const CancellationToken& token : parked) ASSERT_EQ(token.waiter_count(), 1u);

  runtime.reset();
  // A waiter left behind would be completed on the freed runtime when its token goes.
  for (const CancellationToken& token : parked) EXPECT_EQ(token.waiter_count(), 0u);
}

}  // namespace
}  // namespace tavrin::runtime
