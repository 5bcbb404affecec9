/*
 * A single publisher coroutine, on a one-thread pool, computes a fragment each tick and publishes
 * it as the latest StatsSnapshot. Each event stream holds a Subscription and waits on the current
 * snapshot's superseded token to learn of the next one. subscribe starts the publisher when none
 * is running; otherwise it wakes the publisher for an immediate computation. The mutex guards the
 * subscriber count, the running flag, the serials and the latest pointer. The run stops when no
 * subscriber is left; on shutdown or destruction it also cancels the latest snapshot so open
 * streams end.
 */
#include "control_plane/live_stats.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

#include "logging/log.hpp"
#include "runtime/ticker.hpp"

namespace tavrin::control_plane {

namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// An SSE comment line, which clients ignore, sent to keep an idle connection open.
constexpr std::string_view kKeepAlive = ":\n\n";

}  // namespace

LiveStats::LiveStats(Compute compute, runtime::Clock::duration interval, runtime::CancellationToken shutdown,
                     std::shared_ptr<runtime::Clock> clock)
        : compute_(std::move(compute)),
          interval_(interval),
          shutdown_(std::move(shutdown)),
          clock_(std::move(clock)),
          latest_(std::make_shared<StatsSnapshot>()) {}

LiveStats::~LiveStats() {
  // Cancelling stopped_ wakes the publisher so that it returns and join can finish.
  stopped_.cancel();
  if (thread_) thread_->join();
}

LiveStats::Subscription::~Subscription() {
  std::lock_guard lock(owner_->mutex_);
  --owner_->subscribers_;
}

LiveStats::Subscription LiveStats::subscribe() {
  std::lock_guard lock(mutex_);
  ++subscribers_;
  if (running_) {
    // Under the lock: a computation that takes its serial after this one starts after the stream opened.
    fresh_wanted_.notify_one();
  } else {
    running_ = true;
    // The pool is created once and reused by later runs.
    if (!thread_) thread_.emplace(1);
    asio::co_spawn(asio::make_strand(thread_->get_executor()), publish_every_interval(), asio::detached);
  }
  // started_ + 1 is read under the lock, so only a computation that starts after this call counts
  // as fresh for the stream.
  return Subscription(*this, started_ + 1);
}

std::shared_ptr<const StatsSnapshot> LiveStats::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

std::uint64_t LiveStats::computations() const {
  std::lock_guard lock(mutex_);
  return computations_;
}

void LiveStats::publish(std::shared_ptr<StatsSnapshot> next) {
  std::shared_ptr<StatsSnapshot> previous;
  {
    std::lock_guard lock(mutex_);
    // Only numbered snapshots count as computations.
    if (next->serial != 0) ++computations_;
    previous = std::exchange(latest_, std::move(next));
  }
  // Cancelled outside the lock, since woken streams call latest, which takes it.
  previous->superseded.cancel();
}

asio::awaitable<void> LiveStats::publish_every_interval() {
  runtime::Ticker ticker(clock_, interval_);
  for (;;) {
    // The index says what woke it: 0 is the tick, 1 a fresh request, 2 shutdown, 3 the destructor;
    // 2 and above end the run.
    const auto woke = co_await (ticker.tick() || fresh_wanted_.wait() || shutdown_.wait() || stopped_.wait());
    const bool ended = woke.index() >= 2;
    auto next = std::make_shared<StatsSnapshot>();
    {
      std::lock_guard lock(mutex_);
      // Stopping and saying so are one step: the stream that comes next starts a new run.
      if (ended || subscribers_ == 0) {
        running_ = false;
      } else {
        next->serial = ++started_;
      }
    }
    // The serial stays 0 only when the run stopped above.
    if (next->serial == 0) {
      // The streams still open learn that nothing follows.
      if (ended) latest()->superseded.cancel();
      co_return;
    }
    try {
      next->fragment = compute_();
    } catch (const std::exception& error) {
      TAVRIN_LOG_DEBUG(kLiveStatsLogTarget, "SSE stats error: {}", error.what());
    }
    publish(std::move(next));
  }
}

std::string sse_message(std::string_view data) {
  // e.g. "a\nb" becomes "event: message\ndata: a\ndata: b\n\n"; the blank line ends the event.
  std::string event = "event: message\n";
  for (;;) {
    const std::size_t end = data.find('\n');
    event.append("data: ").append(data.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  event.push_back('\n');
  return event;
}

asio::awaitable<void> stream_live_stats(LiveStats& stats, http::StreamWriter& out, runtime::CancellationToken shutdown,
                                        runtime::Clock& clock, runtime::Clock::duration keep_alive) {
  const LiveStats::Subscription subscription = stats.subscribe();
  std::shared_ptr<const StatsSnapshot> snapshot = stats.latest();
  // A snapshot counts only if its computation started after subscribing; the one current at
  // subscribe time may hold older figures.
  const auto fresh = [&] { return snapshot->serial >= subscription.fresh_from(); };
  bool unsent = fresh();
  auto quiet_since = clock.now();
  for (;;) {
    if (shutdown.is_cancelled()) {
      TAVRIN_LOG_DEBUG(kLiveStatsLogTarget, "SSE stream closing due to shutdown");
      co_return;
    }
    // A skipped tick with no fragment sends nothing but is still marked as handled.
    if (unsent && snapshot->fragment) {
      if (!co_await out.write(sse_message(*snapshot->fragment))) co_return;
      quiet_since = clock.now();
    }
    unsent = false;
    const auto woke =
        co_await (snapshot->superseded.wait() || clock.sleep_until(quiet_since + keep_alive) || shutdown.wait());
    if (woke.index() == 0) {
      auto next = stats.latest();
      // The same pointer after superseded fired means the publisher cancelled it while stopping,
      // not that a new snapshot arrived.
      if (next == snapshot) {  // the publisher has stopped
        // On shutdown the loop runs once more so the shutdown check above logs and returns.
        if (shutdown.is_cancelled()) continue;
        co_return;
      }
      snapshot = std::move(next);
      unsent = fresh();
    } else if (woke.index() == 1) {
      if (!co_await out.write(kKeepAlive)) co_return;
      // The keep-alive timer restarts after every write.
      quiet_since = clock.now();
    }
  }
}

}  // namespace tavrin::control_plane
