#include "runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrin::runtime {

boost::asio::awaitable<void> SteadyClock::sleep_for(duration wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> SteadyClock::sleep_until(time_point end) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, end);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tavrin::runtime
