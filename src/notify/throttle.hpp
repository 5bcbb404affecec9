// The process-wide NOTIFY throttle: at most one notification per key (queue
// name) per interval, whatever the number of clients and enqueues.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::notify {

class NotifyThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit NotifyThrottle(Clock::time_point created = Clock::now()) : last_prune_(created) {}

  // True, and `now` recorded for `key`, unless the key was allowed less than
  // `interval` before `now`. Entries at least one interval old are pruned, at
  // most once per interval. Keys compare exactly (case-sensitive).
  bool should_emit(std::string_view key, Clock::time_point now, Clock::duration interval);

  bool contains(std::string_view key) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  // Ordered by key: a handful of queue names, and no hash to flood.
  std::map<std::string, Clock::time_point, std::less<>> last_sends_;
  Clock::time_point last_prune_;
};

// The one throttle of the process, created on first use; a forked child gets
// a fresh one of its own.
NotifyThrottle& last_notify();

}  // namespace tavrin::notify
