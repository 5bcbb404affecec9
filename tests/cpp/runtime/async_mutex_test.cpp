// The coroutine mutex: one holder at a time, the others served in turn, and a
// turn that gives up never takes the lock with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/async_mutex.hpp"
#include "runtime/block_on.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tavrin::runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using testing::sleep_for;

TEST(AsyncMutex, OneHolderAtATimeAndEveryWaiterServed) {
  Runtime runtime(4);
  AsyncMutex mutex;
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.push_back(runtime.spawn([](AsyncMutex& mutex, std::atomic<int>& holders, std::atomic<int>& most,
                                     std::atomic<int>& done) -> boost::asio::awaitable<void> {
      const AsyncMutex::Turn turn = mutex.take_turn();
      co_await turn.wait();
      most = std::max(most.load(), ++holders);
      co_await sleep_for(5ms);
      --holders;
      ++done;
    }(mutex, holders, most, done)));
  }
  ASSERT_TRUE(TaskHandle::join_all(tasks, 5s));
  EXPECT_EQ(done.load(), 6);
  EXPECT_EQ(most.load(), 1);
}

// Whether a wait for the lock ends within the test's deadline.
bool gets_the_lock(Runtime& runtime, AsyncMutex& mutex) {
  return block_on(runtime, [](AsyncMutex& mutex) -> boost::asio::awaitable<bool> {
    const AsyncMutex::Turn turn = mutex.take_turn();
    co_return (co_await (turn.wait() || sleep_for(5s))).index() == 0;
  }(mutex));
}

TEST(AsyncMutex, AWaitThatLosesItsSelectLeavesTheQueueWhileTheHolderHoldsOn) {
  Runtime runtime(2);
  AsyncMutex mutex;
  std::optional<AsyncMutex::Turn> holder(mutex.take_turn());
  const CancellationToken stop;
  TaskHandle waiter = runtime.spawn([](AsyncMutex& mutex, CancellationToken stop) -> boost::asio::awaitable<void> {
    const AsyncMutex::Turn turn = mutex.take_turn();
    EXPECT_EQ((co_await (turn.wait() || stop.wait())).index(), 1u);
  }(mutex, stop));
  stop.cancel();
  ASSERT_TRUE(waiter.join_for(5s)) << "the holder keeps the lock; the stopped wait ends anyway";
  holder.reset();
  EXPECT_TRUE(gets_the_lock(runtime, mutex)) << "the turn that left is not in the way";
}

// A turn given the lock after its wait lost (or before it waited at all) hands
// the lock on when it goes, so the lock is never lost with it.
TEST(AsyncMutex, ATurnGivenTheLockUnawaitedPassesItOn) {
  Runtime runtime(2);
  AsyncMutex mutex;
  std::optional<AsyncMutex::Turn> first(mutex.take_turn());
  std::optional<AsyncMutex::Turn> second(mutex.take_turn());
  const AsyncMutex::Turn third = mutex.take_turn();
  first.reset();  // the lock goes to the second turn, which never waits
  second.reset();
  EXPECT_EQ(block_on(runtime, [](const AsyncMutex::Turn& turn) -> boost::asio::awaitable<std::size_t> {
              co_return (co_await (turn.wait() || sleep_for(5s))).index();
            }(third)),
            0u);
}

}  // namespace
}  // namespace tavrin::runtime
