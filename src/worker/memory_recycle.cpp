/*
 * Records one memory-recycle request. request stores the first request time under the mutex and
 * sets an atomic flag, and only the first caller gets true. elapsed measures from that stored
 * time, and current_rss reads the resident set size, falling back to the last value recorded.
 */
#include "worker/memory_recycle.hpp"

#include "process/host.hpp"

namespace tavrin::worker {

bool MemoryRecycle::request(std::uint64_t rss_bytes) {
  record_rss(rss_bytes);
  {
    std::lock_guard lock(mutex_);
    if (!requested_at_) requested_at_ = clock_->now();
  }
  // Stored after the instant, so whoever sees the flag also finds the time.
  return !requested_.exchange(true);
}

std::optional<runtime::Clock::duration> MemoryRecycle::elapsed() const {
  std::lock_guard lock(mutex_);
  if (!requested_at_) return std::nullopt;
  return clock_->now() - *requested_at_;
}

std::optional<std::uint64_t> MemoryRecycle::current_rss() {
  if (const std::optional<std::uint64_t> rss = process::resident_set_bytes()) {
    record_rss(*rss);
    return rss;
  }
  // A last value of 0 counts as never recorded, so a failed read with no earlier reading gives
  // none.
  if (const std::uint64_t last = last_rss_.load(); last != 0) return last;
  return std::nullopt;
}

}  // namespace tavrin::worker
