// The ticks of a role loop's timer: first tick at once, a steady period, missed
// ticks merged rather than replayed, nothing consumed by a lost select.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "manual_clock.hpp"
#include "runtime/block_on.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/ticker.hpp"
#include "runtime_test_support.hpp"

namespace tavrin::runtime {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::ManualClock;

// Runs `ticks` ticks, spending `busy[i]` of clock time after tick i.
void run_ticks(Runtime& runtime, Ticker& ticker, ManualClock& clock, const std::vector<Clock::duration>& busy) {
  block_on(runtime, [](Ticker& ticker, ManualClock& clock, std::vector<Clock::duration> busy) -> boost::asio::awaitable<void> {
    for (const auto spent : busy) {
      co_await ticker.tick();
      clock.advance(spent);
    }
  }(ticker, clock, busy));
}

TEST(Ticker, FirstTickIsDueAtOnceThenOnePerPeriod) {
  Runtime runtime(2);
  auto clock = std::make_shared<ManualClock>();
  Ticker ticker(clock, 100ms);
  run_ticks(runtime, ticker, *clock, {0ms, 0ms, 30ms, 0ms});
  EXPECT_EQ(clock->sleeps(), (std::vector<Clock::duration>{100ms, 100ms, 70ms}));
}

TEST(Ticker, TicksMissedWhileBusyMergeIntoOneAndTheScheduleKeepsItsPhase) {
  Runtime runtime(2);
  auto clock = std::make_shared<ManualClock>();
  Ticker ticker(clock, 100ms);
  // Busy for 350 ms after the first tick: three ticks came due; one is delivered at once.
  run_ticks(runtime, ticker, *clock, {350ms, 0ms, 0ms});
  EXPECT_EQ(clock->sleeps(), (std::vector<Clock::duration>{50ms}));
}

TEST(Ticker, NextDueIsTheFirstPointOfTheScheduleAfterNow) {
  struct Case {
    Clock::duration now;  // relative to the tick just delivered, due at 0
    Clock::duration next;
  };
  const Case cases[] = {{0ms, 100ms}, {-20ms, 100ms}, {99ms, 100ms}, {100ms, 200ms}, {350ms, 400ms}};
  const Clock::time_point due{};
  for (const auto& c : cases)
    EXPECT_EQ(next_due_after(due, 100ms, due + c.now), due + c.next) << c.now.count();
}

TEST(Ticker, ATickThatLosesASelectStaysDue) {
  Runtime runtime(2);
  Ticker ticker(std::make_shared<SteadyClock>(), 40ms);
  const auto winners = block_on(runtime, [](Ticker& ticker) -> boost::asio::awaitable<std::vector<std::size_t>> {
    co_await ticker.tick();
    Notify ready;
    ready.notify_one();
    std::vector<std::size_t> winners;
    winners.push_back((co_await (ticker.tick() || ready.wait())).index());
    winners.push_back((co_await (ticker.tick() || testing::sleep_for(2s))).index());
    co_return winners;
  }(ticker));
  EXPECT_EQ(winners, (std::vector<std::size_t>{1, 0}));
}

// Two tickers due at once in one select: the loser keeps its tick for the
// next select instead of losing it with the select.
TEST(Ticker, OfTwoDueTickersTheLoserStaysDue) {
  Runtime runtime(2);
  auto clock = std::make_shared<SteadyClock>();
  Ticker first(clock, 1h);
  Ticker second(clock, 1h);
  const auto winners = block_on(runtime, [](Ticker& first, Ticker& second) -> boost::asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> winners;
    winners.push_back((co_await (first.tick() || second.tick())).index());
    winners.push_back((co_await (first.tick() || second.tick() || testing::sleep_for(2s))).index());
    co_return winners;
  }(first, second));
  EXPECT_EQ(winners, (std::vector<std::size_t>{0, 1}));
}

TEST(Ticker, RefusesAPeriodThatIsNotPositive) {
  EXPECT_THROW(Ticker(std::make_shared<SteadyClock>(), 0ms), std::invalid_argument);
}

}  // namespace
}  // namespace tavrin::runtime
