// The start every role goes through: an attempt logs its failure with the wait
// before the next one, and the waits double from a second up to the longest.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "logging/capture.hpp"
#include "process/role_start.hpp"
#include "runtime/block_on.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "support/log_lines.hpp"

namespace tavrin::process {
namespace {

using namespace std::chrono_literals;
using runtime::testing::ManualClock;
using test_support::count_logged;

// wait_after(n) is one second doubled n-1 times and capped at the longest wait: 1, 2, 4, then 8
// capped to 5, and 5. A longest wait below a second caps even the first wait, giving 200 ms.
TEST(RoleStart, WaitsDoubleFromOneSecondUpToTheLongestWait) {
  const RoleStart start("Worker", 5s);
  std::vector<RoleStart::duration> waits;
  for (std::uint32_t failures = 1; failures <= 5; ++failures) waits.push_back(start.wait_after(failures));
  EXPECT_EQ(waits, (std::vector<RoleStart::duration>{1s, 2s, 4s, 5s, 5s}));
  EXPECT_EQ(RoleStart("Worker", 200ms).wait_after(1), RoleStart::duration(200ms));
}

// Attempts one to three throw and the fourth succeeds. until_started therefore sleeps 1, 2 and 4 s
// on the manual clock and logs each failure with the wait that follows it.
TEST(RoleStart, FailuresAreLoggedAndWaitedForUntilAnAttemptSucceeds) {
  logging::LogCapture log(*logging::Filter::parse("tavrin::process=error"));
  runtime::Runtime runtime(2);
  ManualClock clock;
  RoleStart start("Dispatcher", 60s);
  int attempts = 0;
  const auto start_once = [&] {
    return start.attempt([&] {
      if (++attempts < 4) throw std::runtime_error("connection refused");
    });
  };
  EXPECT_TRUE(runtime::block_on(runtime, start.until_started(clock, {}, start_once)));
  EXPECT_EQ(clock.sleeps(), (std::vector<runtime::Clock::duration>{1s, 2s, 4s}));
  EXPECT_EQ(count_logged(log, "Dispatcher start failed, retrying in 2.0 s: connection refused"), 1u);
  EXPECT_EQ(count_logged(log, "start failed"), 3u);
  // A second run after a success restarts at one second and adds 1, 2 and 4 s. That makes six
  // sleeps in all, the last being 4 s.
  attempts = 0;
  EXPECT_TRUE(runtime::block_on(runtime, start.until_started(clock, {}, start_once)));
  EXPECT_EQ(clock.sleeps().size(), 6u) << "a success starts the waits over from a second";
  EXPECT_EQ(clock.sleeps().back(), RoleStart::duration(4s));
  runtime.stop(5000ms);
}

// With shutdown already cancelled, the first attempt still runs. Its failure ends the loop without
// waiting and until_started returns false, while an attempt that succeeds returns true despite the
// cancellation.
TEST(RoleStart, TheShutdownEndsTheWaitsButNotTheFirstAttempt) {
  runtime::Runtime runtime(2);
  ManualClock clock;
  runtime::CancellationToken shutdown;
  shutdown.cancel();
  RoleStart start("Scheduler", 60s);
  int attempts = 0;
  const bool started = runtime::block_on(runtime, start.until_started(clock, shutdown, [&] {
    return start.attempt([&] {
      ++attempts;
      throw std::runtime_error("down");
    });
  }));
  EXPECT_FALSE(started);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(runtime::block_on(runtime, start.until_started(clock, shutdown, [&] { return start.attempt([] {}); })));
  runtime.stop(5000ms);
}

}  // namespace
}  // namespace tavrin::process
