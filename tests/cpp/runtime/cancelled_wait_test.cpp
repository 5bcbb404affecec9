// What our waits throw when cancelled per operation, as a select's losing
// branch is. A system_error would format its text with strerror_r(), under
// the C library's locale lock, on every lost branch of every select.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <future>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/block_on.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"

namespace tavrin::runtime {
namespace {

using namespace std::chrono_literals;

struct CancelledWaitCase {
  std::string name;
  std::function<boost::asio::awaitable<void>()> wait;
};

// Starts `wait`, cancels it once it is parked, and returns how it ended.
std::exception_ptr cancelled(Runtime& runtime, const CancelledWaitCase& wait_case) {
  boost::asio::cancellation_signal signal;  // the wait's slot refers to it until the wait ends
  std::future<void> ended;
  block_on(runtime, [&]() -> boost::asio::awaitable<void> {
    // Started inline on this strand: it is parked when co_spawn returns.
    ended = boost::asio::co_spawn(co_await boost::asio::this_coro::executor, wait_case.wait(),
                                  boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
    signal.emit(boost::asio::cancellation_type::terminal);
  }());
  try {
    ended.get();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(CancelledWait, EndsWithAFixedTextAndNoSystemError) {
  Runtime runtime(2);
  CancellationToken token;
  Notify notify;
  SteadyClock clock;
  Channel<int> channel(1);
  const CancelledWaitCase cases[] = {
      {"token", [&] { return token.wait(); }},
      {"notify", [&] { return notify.wait(); }},
      {"clock", [&] { return clock.sleep_for(1h); }},
      {"channel", [&]() -> boost::asio::awaitable<void> { co_await channel.receive(); }},
  };
  for (const auto& wait_case : cases) {
    SCOPED_TRACE(wait_case.name);
    const std::exception_ptr ending = cancelled(runtime, wait_case);
    ASSERT_TRUE(ending);
    try {
      std::rethrow_exception(ending);
    } catch (const std::exception& error) {
      EXPECT_EQ(dynamic_cast<const boost::system::system_error*>(&error), nullptr);
      EXPECT_STREQ(error.what(), "Operation canceled");
    }
  }
}

}  // namespace
}  // namespace tavrin::runtime
