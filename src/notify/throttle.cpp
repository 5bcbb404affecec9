#include "notify/throttle.hpp"

namespace tavrin::notify {

bool NotifyThrottle::should_emit(std::string_view key, Clock::time_point now, Clock::duration interval) {
  std::lock_guard lock(*mutex_);
  bool allowed = true;
  if (auto it = last_sends_.find(key); it != last_sends_.end()) {
    allowed = now - it->second >= interval;
    if (allowed) it->second = now;
  } else {
    last_sends_.emplace(std::string(key), now);
  }
  if (now - last_prune_ >= interval) {
    std::erase_if(last_sends_, [&](const auto& entry) { return now - entry.second >= interval; });
    last_prune_ = now;
  }
  return allowed;
}

bool NotifyThrottle::contains(std::string_view key) const {
  std::lock_guard lock(*mutex_);
  return last_sends_.find(key) != last_sends_.end();
}

std::size_t NotifyThrottle::size() const {
  std::lock_guard lock(*mutex_);
  return last_sends_.size();
}

void NotifyThrottle::renew_lock_after_fork() noexcept {
  (void)mutex_.release();
  mutex_ = std::make_unique<std::mutex>();
}

NotifyThrottle& last_notify() {
  // Never destroyed: senders on runtime threads may outlive static destruction.
  static NotifyThrottle* const throttle = new NotifyThrottle();
  return *throttle;
}

}  // namespace tavrin::notify
