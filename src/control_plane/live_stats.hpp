// Live statistics computed once per interval and shared by every open event
// stream, however many there are. The computation runs on a thread of its own
// so that its database waits never hold up the server's I/O threads; it runs
// only while at least one stream is open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/response.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"

namespace tavrin::control_plane {

inline constexpr const char* kLiveStatsLogTarget = "tavrin::control_plane::handlers::events";

// One tick's outcome. `superseded` is cancelled once a newer snapshot is
// published or the publisher stops for good.
struct StatsSnapshot {
  std::uint64_t serial = 0;             // the computation's number, counted as it starts; 0: none yet
  std::optional<std::string> fragment;  // none: this tick was skipped
  runtime::CancellationToken superseded;
};

class LiveStats {
 public:
  // Blocking; none skips the tick (the function logs why).
  using Compute = std::function<std::optional<std::string>()>;

  LiveStats(Compute compute, runtime::Clock::duration interval, runtime::CancellationToken shutdown,
            std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SteadyClock>());
  ~LiveStats();
  LiveStats(const LiveStats&) = delete;
  LiveStats& operator=(const LiveStats&) = delete;

  // Held by each open stream: the first starts the ticks, the first tick is
  // due at once, and each later one asks for a computation at once; once none
  // is held the ticks stop at the next one.
  class Subscription {
   public:
    Subscription(LiveStats& owner, std::uint64_t fresh_from) : owner_(&owner), fresh_from_(fresh_from) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    // The first serial of a computation that started after the subscription.
    std::uint64_t fresh_from() const { return fresh_from_; }

   private:
    LiveStats* owner_;
    std::uint64_t fresh_from_;
  };
  Subscription subscribe();

  std::shared_ptr<const StatsSnapshot> latest() const;
  std::uint64_t computations() const;

 private:
  boost::asio::awaitable<void> publish_every_interval();
  void publish(std::shared_ptr<StatsSnapshot> next);

  const Compute compute_;
  const runtime::Clock::duration interval_;
  const runtime::CancellationToken shutdown_;
  const runtime::CancellationToken stopped_;  // the destructor's
  const std::shared_ptr<runtime::Clock> clock_;

  mutable std::mutex mutex_;
  std::size_t subscribers_ = 0;
  bool running_ = false;
  std::uint64_t started_ = 0;
  std::uint64_t computations_ = 0;
  const runtime::Notify fresh_wanted_;  // a new stream's request for figures at once
  std::shared_ptr<StatsSnapshot> latest_;
  std::optional<boost::asio::thread_pool> thread_;  // started by the first stream
};

// One server-sent event named "message" carrying `data` line by line.
std::string sse_message(std::string_view data);

// The body of one event stream: each snapshot computed since it opened (the
// first comes at once, not at the next tick: an older one could show figures
// from before a change the page already shows); a keep-alive comment after
// `keep_alive` without output. Ends on shutdown, when the publisher stops, or
// when a write fails.
boost::asio::awaitable<void> stream_live_stats(LiveStats& stats, http::StreamWriter& out,
                                               runtime::CancellationToken shutdown, runtime::Clock& clock,
                                               runtime::Clock::duration keep_alive);

}  // namespace tavrin::control_plane
