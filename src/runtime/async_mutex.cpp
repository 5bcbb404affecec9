#include "runtime/async_mutex.hpp"

#include <algorithm>

namespace tavrin::runtime {

AsyncMutex::Turn AsyncMutex::take_turn() {
  CancellationToken grant;
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->next_id++;
  if (!state_->held) {
    state_->held = true;
    grant.cancel();
  } else {
    state_->queue.emplace_back(id, grant);
  }
  return Turn(state_, id, std::move(grant));
}

// A turn still queued just leaves; one that was given the lock hands it to the
// oldest waiting turn, or frees it. The choice is made under the lock, so a
// turn given the lock while its wait lost a select passes it on here.
void AsyncMutex::State::leave(std::uint64_t id) {
  std::lock_guard lock(mutex);
  const auto queued = std::find_if(queue.begin(), queue.end(), [id](const auto& turn) { return turn.first == id; });
  if (queued != queue.end()) {
    queue.erase(queued);
    return;
  }
  if (queue.empty()) {
    held = false;
    return;
  }
  queue.front().second.cancel();
  queue.pop_front();
}

}  // namespace tavrin::runtime
