/*
 * SteadyClock's two waits share one helper that arms a steady timer on the awaiting coroutine's
 * executor, for either a duration or a deadline, and completes when it expires.
 */
#include "runtime/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/wait_aborted.hpp"

namespace tavrin::runtime {
namespace {

// `expiry`: a duration from now or a point in time.
template <class Expiry>
boost::asio::awaitable<void> timer_wait(Expiry expiry) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, expiry);
  // Awaited as a tuple, so a cancelled wait ends in WaitAborted through throw_if_aborted rather
  // than Boost's system_error.
  const auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  throw_if_aborted(ec);
}

}  // namespace

boost::asio::awaitable<void> SteadyClock::sleep_for(duration wait) { return timer_wait(wait); }

boost::asio::awaitable<void> SteadyClock::sleep_until(time_point end) { return timer_wait(end); }

}  // namespace tavrin::runtime
