// The task behind post_job(): five seconds on the runtime, or until shutdown.
#include "client/post_job.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/manual_clock.hpp"

namespace tavrin::client {
namespace {

using namespace std::chrono_literals;

// A clock whose sleeps outlast any test: only the shutdown ends them.
class StuckClock final : public runtime::Clock {
 public:
  boost::asio::awaitable<void> sleep_for(duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

TEST(PostJobTask, WaitsFiveSecondsAndEnds) {
  runtime::Runtime runtime(1);
  auto clock = std::make_shared<runtime::testing::ManualClock>();
  const runtime::TaskHandle task = spawn_post_job_task(runtime, runtime::CancellationToken{}, clock);
  ASSERT_TRUE(task.join_for(30s));
  EXPECT_EQ(clock->sleeps(), std::vector<runtime::Clock::duration>{std::chrono::seconds(5)});
  EXPECT_NO_THROW(task.rethrow_if_failed());
}

TEST(PostJobTask, EndsAtShutdown) {
  runtime::Runtime runtime(1);
  runtime::CancellationToken shutdown;
  const runtime::TaskHandle task = spawn_post_job_task(runtime, shutdown, std::make_shared<StuckClock>());
  shutdown.cancel();
  ASSERT_TRUE(task.join_for(30s));
  EXPECT_NO_THROW(task.rethrow_if_failed());
}

}  // namespace
}  // namespace tavrin::client
