// The worker's planned memory recycle: once requested it stays requested, and
// the process ends when drained or when the grace period has passed. Read by
// other threads (the heartbeat, the Python wait loop), hence the atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/clock.hpp"

namespace tavrin::worker {

class MemoryRecycle {
 public:
  // The grace period is counted on `clock`, the worker's.
  explicit MemoryRecycle(std::shared_ptr<const runtime::Clock> clock) : clock_(std::move(clock)) {}

  // Records the size and, the first time, the instant; true only for the first
  // request. Cancelling the quiet token is the caller's step.
  bool request(std::uint64_t rss_bytes);
  bool requested() const { return requested_.load(); }
  // Time since the first request, none before it.
  std::optional<runtime::Clock::duration> elapsed() const;

  void record_rss(std::uint64_t rss_bytes) { last_rss_.store(rss_bytes); }
  // The size measured now (and recorded) or, when it cannot be read, the last
  // one recorded; none before any.
  std::optional<std::uint64_t> current_rss();

 private:
  std::shared_ptr<const runtime::Clock> clock_;
  std::atomic<bool> requested_{false};
  std::atomic<std::uint64_t> last_rss_{0};  // 0: none recorded
  mutable std::mutex mutex_;
  std::optional<runtime::Clock::time_point> requested_at_;
};

}  // namespace tavrin::worker
