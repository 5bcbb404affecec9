// The coroutine mutex: one holder at a time, the others served in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tavrin::runtime {
namespace {

using namespace std::chrono_literals;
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
      auto guard = co_await mutex.lock();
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

}  // namespace
}  // namespace tavrin::runtime
