#include "runtime/ticker.hpp"

#include <stdexcept>
#include <utility>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/wait_aborted.hpp"

namespace tavrin::runtime {

Ticker::Ticker(std::shared_ptr<Clock> clock, Clock::duration period)
    : clock_(std::move(clock)), period_(period), due_(clock_->now()) {
  if (period_ <= Clock::duration::zero()) throw std::invalid_argument("a ticker's period must be positive");
}

boost::asio::awaitable<void> Ticker::tick() {
  const Clock::time_point now = clock_->now();
  if (due_ > now) {
    co_await clock_->sleep_until(due_);
  } else {
    // A tick already due would complete at once, in every branch of a select
    // that holds several due tickers; yielding first lets the select be
    // decided by one of them before the others take theirs.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }
  // The select that ran this tick may have been decided by another branch
  // meanwhile: a tick taken now would be lost with it.
  const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw WaitAborted();
  take();
}

void Ticker::take() { due_ = next_due_after(due_, period_, clock_->now()); }

Clock::time_point next_due_after(Clock::time_point due, Clock::duration period, Clock::time_point now) {
  if (now < due) return due + period;
  const auto missed = (now - due) / period;  // whole periods already gone by
  return due + period * (missed + 1);
}

}  // namespace tavrin::runtime
