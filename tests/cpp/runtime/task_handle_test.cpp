// Joining with deadlines and the exceptions tasks leave behind.
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/cancellation_token.hpp"
#include "runtime/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tavrin::runtime {
namespace {

using namespace std::chrono_literals;
using testing::sleep_for;

// Finishes only once `token` is cancelled.
boost::asio::awaitable<void> wait_for_token(CancellationToken token) { co_await token.wait(); }

TEST(TaskHandle, JoinForTimesOutWhileRunningAndSucceedsOnceFinished) {
  Runtime runtime(2);
  CancellationToken token;
  auto task = runtime.spawn(wait_for_token(token));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(task.join_for(50ms));
  // An unfinished task makes join_for wait out its whole deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_FALSE(task.finished());

  token.cancel();
  EXPECT_TRUE(task.join_for(2s));
  EXPECT_TRUE(task.finished());
  EXPECT_NO_THROW(task.rethrow_if_failed());
}

TEST(TaskHandle, StoresWhatTheCoroutineThrew) {
  Runtime runtime(2);
  // The throw comes after a suspension, so it happens on a runtime thread after spawn has
  // returned.
  auto failed = runtime.spawn([]() -> boost::asio::awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  ASSERT_TRUE(failed.join_for(2s));
  EXPECT_TRUE(failed.finished());
  try {
    failed.rethrow_if_failed();
    FAIL() << "no exception stored";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  // The runtime goes on serving after a task failed.
  auto next = runtime.spawn(sleep_for(1ms));
  EXPECT_TRUE(next.join_for(2s));
}

TEST(TaskHandle, ACoroutineWaitsForATaskToFinishWhetherItHasOrNot) {
  Runtime runtime(2);
  CancellationToken release;
  const TaskHandle task = runtime.spawn(wait_for_token(release));
  // The handle is copied into the coroutine, and the waiter counts on that copy seeing the
  // original task finish.
  const TaskHandle waiter = runtime.spawn([](TaskHandle task) -> boost::asio::awaitable<void> {
    co_await task.finished_wait();
    co_await task.finished_wait();  // finished already: at once
  }(task));
  // The first finished_wait holds the waiter while `task` runs.
  EXPECT_FALSE(waiter.join_for(100ms));
  release.cancel();
  EXPECT_TRUE(waiter.join_for(2s));
  EXPECT_TRUE(task.finished());
}

TEST(TaskHandle, JoinAllSharesOneDeadline) {
  Runtime runtime(4);
  CancellationToken token;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(runtime.spawn(wait_for_token(token)));
  // This 5 ms task finishes within the deadline even though the others are stuck.
  tasks.push_back(runtime.spawn(sleep_for(5ms)));

  const auto started = std::chrono::steady_clock::now();
  // Five handles share one 100 ms deadline, about 100 ms in all; a deadline of 100 ms for each of
  // the four stuck handles would take about 400 ms, past the 300 ms bound.
  EXPECT_FALSE(TaskHandle::join_all(tasks, 100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms) << "each handle got its own deadline";
  EXPECT_TRUE(tasks.back().finished());

  token.cancel();
  EXPECT_TRUE(TaskHandle::join_all(tasks, 2s));
}

}  // namespace
}  // namespace tavrin::runtime
