// The loop every role runs, on the manual clock: table order, merged ticks,
// failed steps, wake-ups and the ways it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/capture.hpp"
#include "manual_clock.hpp"
#include "runtime/block_on.hpp"
#include "runtime/notify.hpp"
#include "runtime/role_loop.hpp"
#include "runtime/runtime.hpp"

namespace tavrin::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// A clock whose sleeps never end (until cancelled): only a wake-up or the
// shutdown ends the loop's wait.
class StillClock final : public Clock {
 public:
  boost::asio::awaitable<void> sleep_for(duration) override { co_await CancellationToken().wait(); }
};

// Time passes while the loop works out its next wait: every reading of the
// instant moves it on by 1 ms. A sleep moves it to where the sleep ends, and
// that end is recorded.
class BusyClock final : public Clock {
 public:
  boost::asio::awaitable<void> sleep_for(duration wait) override { return sleep_until(now() + wait); }
  boost::asio::awaitable<void> sleep_until(time_point end) override {
    std::lock_guard lock(mutex_);
    ends_.push_back(end - time_point{});
    now_ = std::max(now_, end);
    co_return;
  }
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return std::exchange(now_, now_ + 1ms);
  }
  std::vector<duration> ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  mutable std::mutex mutex_;
  mutable time_point now_{};
  std::vector<duration> ends_;
};

class RoleLoopTest : public ::testing::Test {
 protected:
  // Records the step's name; the step recorded `stop_after_`-th cancels the shutdown.
  RoleLoop::PlainStep record(std::string name) {
    return [this, name] {
      ran_.push_back(name);
      steps_ = ran_.size();
      if (ran_.size() == stop_after_) shutdown_.cancel();
    };
  }

  Runtime runtime_{2};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  CancellationToken shutdown_;
  std::vector<std::string> ran_;
  std::atomic<std::size_t> steps_{0};  // what another thread may watch
  std::size_t stop_after_ = 0;
};

TEST_F(RoleLoopTest, TheFirstDueEntryRunsEachTurnAndTheShutdownIsSeenBetweenTurns) {
  stop_after_ = 7;
  RoleLoop loop("Test", clock_, shutdown_);
  loop.every("fast", 10ms, record("fast"));
  loop.every("slow", 25ms, record("slow"));
  block_on(runtime_, loop.run());
  // Both due at 0, fast first; fast again at 10 and 20; slow at 25; fast at 30 and 40.
  EXPECT_EQ(ran_, (std::vector<std::string>{"fast", "slow", "fast", "fast", "slow", "fast", "fast"}));
  EXPECT_EQ(clock_->sleeps(), (std::vector<Clock::duration>{10ms, 10ms, 5ms, 5ms, 10ms}));
}

TEST_F(RoleLoopTest, TicksMissedDuringALongStepMergeIntoOne) {
  stop_after_ = 3;
  RoleLoop loop("Test", clock_, shutdown_);
  int slow_runs = 0;
  loop.every("long", 1h, [&] {
    clock_->advance(35ms);  // three and a half periods of `short`
    ++slow_runs;
  });
  loop.every("short", 10ms, record("short"));
  block_on(runtime_, loop.run());
  EXPECT_EQ(slow_runs, 1);
  // Due at 0 but run at 35 (once for the missed 10, 20 and 30), then at 40 and 50.
  EXPECT_EQ(clock_->sleeps(), (std::vector<Clock::duration>{5ms, 10ms}));
}

TEST_F(RoleLoopTest, AWaitEndsAtTheScheduledPointHoweverLateItBegins) {
  stop_after_ = 4;
  auto clock = std::make_shared<BusyClock>();
  RoleLoop loop("Test", clock, shutdown_);
  loop.every("tick", 10ms, record("tick"));
  block_on(runtime_, loop.run());
  EXPECT_EQ(clock->ends(), (std::vector<Clock::duration>{10ms, 20ms, 30ms}));
}

TEST_F(RoleLoopTest, AFailedStepIsLoggedAndTheLoopGoesOnAtItsNextTick) {
  logging::LogCapture capture(*logging::Filter::parse("error"));
  RoleLoop loop("Test", clock_, shutdown_);
  int failures = 0;
  loop.every("fragile_once", 10ms, [&] {
    if (++failures == 3) shutdown_.cancel();
    throw std::runtime_error("boom");
  });
  block_on(runtime_, loop.run());
  EXPECT_EQ(failures, 3);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Test step fragile_once failed: boom"), std::string::npos) << lines[0];
}

TEST_F(RoleLoopTest, FinishEndsTheLoopAfterTheStepThatCallsIt) {
  RoleLoop loop("Test", clock_, shutdown_);
  int first_runs = 0;
  loop.every("first", 10ms, [&] {
    ran_.push_back("first");
    if (++first_runs == 2) loop.finish();
  });
  loop.every("second", 10ms, record("second"));
  block_on(runtime_, loop.run());
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "second", "first"}));
  EXPECT_FALSE(shutdown_.is_cancelled());
}

TEST_F(RoleLoopTest, AWakeUpEndsTheWaitAndItsEntryRunsBeforeLaterTickers) {
  stop_after_ = 3;
  Notify wake;
  bool woken = false;
  RoleLoop loop("Test", std::make_shared<StillClock>(), shutdown_);
  loop.when(
      "woken_once", [&] { return std::exchange(woken, false) || wake.try_take(); },
      [&]() -> boost::asio::awaitable<void> {
        co_await wake.wait();
        woken = true;
      },
      record("woken_once"));
  const auto hourly = record("hourly");
  loop.every("hourly", 1h, [&] {
    hourly();
    wake.notify_one();  // already waiting when the loop looks: served before any later ticker
  });
  auto task = runtime_.spawn(loop.run());
  // The permit stored by the first turn, then one given while the loop waits.
  while (steps_ < 2) std::this_thread::yield();
  wake.notify_one();
  ASSERT_TRUE(task.join_for(10s));
  EXPECT_EQ(ran_, (std::vector<std::string>{"hourly", "woken_once", "woken_once"}));
}

TEST_F(RoleLoopTest, TheShutdownEndsAWaitWithoutRunningAStep) {
  RoleLoop loop("Test", std::make_shared<StillClock>(), shutdown_);
  loop.every("hourly", 1h, record("hourly"));
  auto task = runtime_.spawn(loop.run());
  while (steps_ < 1) std::this_thread::yield();
  shutdown_.cancel();
  ASSERT_TRUE(task.join_for(10s));
  EXPECT_EQ(ran_, std::vector<std::string>{"hourly"});
}

}  // namespace
}  // namespace tavrin::runtime
