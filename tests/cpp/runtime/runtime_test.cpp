// Threads, stopping with a deadline and the blocking bridge.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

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

TEST(Runtime, RunsTasksOnTheConfiguredNumberOfNamedThreads) {
  constexpr int threads = 3;
  Runtime runtime(threads);
  std::atomic<int> arrived{0};
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::set<std::string> names;
  std::vector<TaskHandle> tasks;
  // With 3 threads each task blocks its own thread; with fewer, a task would wait for a free
  // thread and the sets would hold fewer entries.
  for (int i = 0; i < threads; ++i) {
    // Each task holds its thread until all have arrived: only N threads let that happen.
    tasks.push_back(runtime.spawn([](std::atomic<int>& arrived, std::mutex& mutex, std::set<std::thread::id>& ids,
                                     std::set<std::string>& names) -> boost::asio::awaitable<void> {
      // Linux limits a thread name to 16 bytes, terminator included.
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      {
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
        names.insert(name);
      }
      ++arrived;
      // Waits by blocking the thread rather than suspending, so the thread stays taken until all
      // three tasks have arrived.
      eventually([&] { return arrived.load() == threads; });
      co_return;
    }(arrived, mutex, ids, names)));
  }
  ASSERT_TRUE(TaskHandle::join_all(tasks, 5s));
  EXPECT_EQ(ids.size(), std::size_t(threads));
  // Every thread carries the same name, so the set holds a single entry.
  EXPECT_EQ(names, std::set<std::string>{"tavrin-rt"});
}

TEST(Runtime, StopJoinsEveryThreadAndRunsNothingAfterwards) {
  Runtime runtime(4);
  // `never` is never cancelled, so only stop() can end the loop.
  CancellationToken never;
  std::atomic<int> ticks{0};
  auto loop = runtime.spawn([](CancellationToken token, std::atomic<int>& ticks) -> boost::asio::awaitable<void> {
    for (;;) {
      const auto winner = co_await (token.wait() || sleep_for(1ms));
      if (winner.index() == 0) co_return;
      ++ticks;
    }
  }(never, ticks));
  ASSERT_TRUE(eventually([&] { return ticks.load() > 3; }));

  EXPECT_TRUE(runtime.stop(2s));
  EXPECT_TRUE(runtime.stopped());
  EXPECT_EQ(runtime.thread_count(), 0u);
  // A second stop on a stopped runtime also reports success.
  EXPECT_TRUE(runtime.stop(2s));

  const int stopped_at = ticks.load();
  auto late = runtime.spawn(sleep_for(1ms));
  // A task spawned after stop never runs, so its join times out and the tick count stays where it
  // was.
  EXPECT_FALSE(late.join_for(50ms));
  EXPECT_EQ(ticks.load(), stopped_at);
  // block_on on a stopped runtime throws logic_error instead of blocking.
  EXPECT_THROW(block_on(runtime, sleep_for(1ms)), std::logic_error);
}

TEST(Runtime, StopDetachesAThreadStuckPastTheDeadline) {
  std::promise<void> release;
  std::atomic<bool> stuck_returned{false};
  {
    Runtime runtime(2);
    // release.wait() blocks the runtime thread inside the coroutine, so stop cannot join that
    // thread.
    auto stuck = runtime.spawn([](std::shared_future<void> release, std::atomic<bool>& returned) -> boost::asio::awaitable<void> {
      release.wait();
      returned = true;
      co_return;
    }(release.get_future().share(), stuck_returned));
    // Gives the stuck task time to start before stop is called.
    std::this_thread::sleep_for(20ms);

    const auto started = std::chrono::steady_clock::now();
    // stop returns false once the 50 ms deadline passes with a thread still busy, and returns well
    // within 1 s rather than waiting for the release.
    EXPECT_FALSE(runtime.stop(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  // The detached thread still owns the context and finishes on its own.
  release.set_value();
  // stuck_returned is declared outside the block, so the detached thread can still write it after
  // the Runtime is gone.
  EXPECT_TRUE(eventually([&] { return stuck_returned.load(); }));
}

TEST(Runtime, StopCalledFromARuntimeThreadDoesNotWaitForItself) {
  Runtime runtime(2);
  std::promise<bool> joined;
  // stop runs on a runtime thread, which cannot join itself: it returns false, yet the result
  // comes within 2 s, far short of the 5 s deadline, and the runtime is marked stopped.
  boost::asio::post(runtime.executor(), [&] { joined.set_value(runtime.stop(5s)); });
  auto result = joined.get_future();
  ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_TRUE(runtime.stopped());
}

TEST(Runtime, ThreadGoesOnServingAfterAHandlerThrows) {
  Runtime runtime(1);
  // A single thread, so the value from block_on shows that the thread that met the throwing
  // handler served on.
  boost::asio::post(runtime.executor(), [] { throw std::runtime_error("handler failure"); });
  EXPECT_EQ(block_on(runtime, []() -> boost::asio::awaitable<int> { co_return 7; }()), 7);
}

TEST(RuntimeBlockOn, ReturnsTheValueOrRaisesTheException) {
  Runtime runtime(2);
  EXPECT_EQ(block_on(runtime, []() -> boost::asio::awaitable<std::string> {
              co_await sleep_for(2ms);
              co_return "done";
            }()),
            "done");
  // An exception thrown after a suspension reaches block_on's caller with its own type.
  EXPECT_THROW(block_on(runtime, []() -> boost::asio::awaitable<void> {
                 co_await sleep_for(1ms);
                 throw std::invalid_argument("bad");
               }()),
               std::invalid_argument);
}

TEST(RuntimeBlockOn, RefusesToRunOnARuntimeThread) {
  Runtime runtime(2);
  auto task = runtime.spawn([](Runtime& runtime) -> boost::asio::awaitable<void> {
    // block_on inside a runtime task throws logic_error, which the task stores and
    // rethrow_if_failed raises.
    block_on(runtime, sleep_for(1ms));
    co_return;
  }(runtime));
  ASSERT_TRUE(task.join_for(2s));
  EXPECT_THROW(task.rethrow_if_failed(), std::logic_error);
}

}  // namespace
}  // namespace tavrin::runtime
