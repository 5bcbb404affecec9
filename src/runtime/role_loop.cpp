/*
 * Runs a role's table of steps from one coroutine. Each turn, run() scans the entries in order
 * with take_due(): for a ticker entry it consumes a due tick, and for a wake-up entry it asks
 * Ready. The first entry that is due runs through run_step(), which logs a std::exception instead
 * of ending the loop. When nothing is due, wait_for_work() races the shutdown token against the
 * earliest ticker deadline and every entry's Wake, joined pairwise into selects.
 */
#include "runtime/role_loop.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "logging/log.hpp"

namespace tavrin::runtime {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Completes when either source does; the `||` select cancels the other.
boost::asio::awaitable<void> either_wake(RoleLoop::Wake first, RoleLoop::Wake second) {
  co_await (first() || second());
}

// The lambda holds the clock, so the Wake keeps it alive for as long as the Wake itself is kept.
RoleLoop::Wake sleeping_until(std::shared_ptr<Clock> clock, Clock::time_point end) {
  return [clock = std::move(clock), end] { return clock->sleep_until(end); };
}

}  // namespace

RoleLoop::RoleLoop(std::string role, std::shared_ptr<Clock> clock, CancellationToken shutdown)
        : role_(std::move(role)), clock_(std::move(clock)), shutdown_(std::move(shutdown)) {}

void RoleLoop::every(std::string name, Clock::duration period, PlainStep step) {
  // Wraps the plain step in a coroutine that calls it and completes at once.
  every_async(std::move(name), period, [step = std::move(step)]() -> boost::asio::awaitable<void> {
    step();
    co_return;
  });
}

void RoleLoop::every_async(std::string name, Clock::duration period, Step step) {
  // A new Ticker is due at once, so this entry runs on the first turn that reaches it.
  entries_.push_back({.name = std::move(name),
                      .ticker = std::make_unique<Ticker>(clock_, period),
                      .ready = {},
                      .wake = {},
                      .step = std::move(step)});
}

void RoleLoop::when(std::string name, Ready ready, Wake wake, PlainStep step) {
  entries_.push_back({.name = std::move(name),
                      .ticker = nullptr,
                      .ready = std::move(ready),
                      .wake = std::move(wake),
                      .step = [step = std::move(step)]() -> boost::asio::awaitable<void> {
                        step();
                        co_return;
                      }});
}

bool RoleLoop::take_due(Entry& entry) {
  // A wake-up entry has no ticker; its Ready both answers and takes the work it reports.
  if (!entry.ticker) return entry.ready();
  if (!entry.ticker->due()) return false;
  entry.ticker->take();
  return true;
}

boost::asio::awaitable<void> RoleLoop::run_step(Entry& entry) {
  std::exception_ptr failure;
  try {
    // Only a std::exception is caught here; anything else propagates out of run().
    co_await entry.step();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // Steps log what they foresee; this is for the rest.
    TAVRIN_LOG_ERROR("tavrin::runtime", "{} step {} failed: {}", role_, entry.name, e.what());
  }
}

boost::asio::awaitable<void> RoleLoop::wait_for_work() {
  std::optional<Clock::time_point> next;
  Wake wake;
  for (const Entry& entry : entries_) {
    if (entry.ticker) {
      // Keeps the earliest next_due over all tickers: ticks due at 10s and 4s from now give a 4s
      // deadline.
      next = next ? std::min(*next, entry.ticker->next_due()) : entry.ticker->next_due();
    } else if (!wake) {
      wake = entry.wake;
    } else {
      // A third source nests the first two, so n Wake entries become a chain of n-1 selects.
      wake = [first = std::move(wake), second = entry.wake] { return either_wake(first, second); };
    }
  }
  if (next) {
    // A tick came due while the table was scanned; returning lets the next turn's take_due() find
    // it without waiting.
    if (*next <= clock_->now()) co_return;
    Wake timer = sleeping_until(clock_, *next);
    wake = wake ? Wake([first = std::move(wake), second = std::move(timer)] { return either_wake(first, second); })
                : std::move(timer);
  }
  if (wake) {
    co_await (shutdown_.wait() || wake());
  } else {
    // With no tickers and no Wake entries, only shutdown can end this wait.
    co_await shutdown_.wait();
  }
}

boost::asio::awaitable<void> RoleLoop::run() {
  // finish() and the token are seen only here, between turns, so a running step always completes.
  while (!finished_ && !shutdown_.is_cancelled()) {
    const auto due = std::find_if(entries_.begin(), entries_.end(), [this](Entry& entry) { return take_due(entry); });
    if (due != entries_.end()) {
      co_await run_step(*due);
    } else {
      co_await wait_for_work();
    }
  }
}

}  // namespace tavrin::runtime
