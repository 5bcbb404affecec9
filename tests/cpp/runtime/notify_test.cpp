// One-permit semantics, wake order and selects that leave no waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/block_on.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tavrin::runtime {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::eventually;
using testing::sleep_for;

// How many waits in a row complete before a short timer does.
int waits_granted(Runtime& runtime, const Notify& notify, int attempts) {
  // The Notify is taken by value, yet the permits stored on the caller's object reach these waits,
  // so the test counts on copies sharing one state.
  return block_on(runtime, [](Notify notify, int attempts) -> boost::asio::awaitable<int> {
    int granted = 0;
    for (; granted < attempts; ++granted) {
      // Each round races one wait against a 30 ms timer: index 0 means a permit or notify ended
      // the wait, index 1 means the timer won.
      const auto winner = co_await (notify.wait() || sleep_for(30ms));
      // Counting stops at the first timeout, so the result is the number of waits granted in a
      // row: with 5 stored notifies the first wait takes the one permit and the second times out,
      // giving 1.
      if (winner.index() == 1) break;
    }
    co_return granted;
  }(notify, attempts));
}

struct PermitCase {
  int notifies;
  int granted;
};

class NotifyPermits : public ::testing::TestWithParam<PermitCase> {};

TEST_P(NotifyPermits, NotifiesWithoutWaiterStoreAtMostOnePermit) {
  Runtime runtime(2);
  Notify notify;
  for (int i = 0; i < GetParam().notifies; ++i) notify.notify_one();
  EXPECT_EQ(waits_granted(runtime, notify, 3), GetParam().granted);
  // Every wait that lost to the timer must have left the waiter list.
  EXPECT_EQ(notify.waiter_count(), 0u);
}

// Notifies 0, 1, 2 and 5 give 0, 1, 1 and 1 grants: notifies beyond the first do not stack.
INSTANTIATE_TEST_SUITE_P(Notify, NotifyPermits,
                         ::testing::Values(PermitCase{0, 0}, PermitCase{1, 1}, PermitCase{2, 1}, PermitCase{5, 1}));

TEST(Notify, WakesOneWaiterPerNotifyOldestFirst) {
  Runtime runtime(4);
  Notify notify;
  std::mutex mutex;
  std::vector<int> woken;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(runtime.spawn([](Notify notify, int id, std::mutex& mutex, std::vector<int>& woken) -> boost::asio::awaitable<void> {
      co_await notify.wait();
      std::lock_guard lock(mutex);
      woken.push_back(id);
    }(notify, i, mutex, woken)));
    // Task i must be registered before task i + 1 is spawned, so the waiters queue in id order 0,
    // 1, 2 whatever the thread scheduling.
    ASSERT_TRUE(eventually([&] { return notify.waiter_count() == std::size_t(i) + 1; }));
  }
  for (int round = 1; round <= 3; ++round) {
    notify.notify_one();
    // Round r must finish task r - 1, the oldest waiter still queued.
    ASSERT_TRUE(tasks[round - 1].join_for(2s));
    // Gives a second, wrongly woken waiter time to record itself before the count is checked.
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(mutex);
    ASSERT_EQ(woken.size(), std::size_t(round)) << "one notify woke more than one waiter";
    EXPECT_EQ(woken.back(), round - 1);
  }
}

TEST(Notify, NotifyTakenByAWaiterLeavesNoPermit) {
  Runtime runtime(2);
  Notify notify;
  auto task = runtime.spawn([](Notify notify) -> boost::asio::awaitable<void> { co_await notify.wait(); }(notify));
  ASSERT_TRUE(eventually([&] { return notify.waiter_count() == 1; }));
  notify.notify_one();
  ASSERT_TRUE(task.join_for(2s));
  // The waiter consumed that notify, so no permit is left and a single wait times out, giving 0.
  EXPECT_EQ(waits_granted(runtime, notify, 1), 0);
}

}  // namespace
}  // namespace tavrin::runtime
