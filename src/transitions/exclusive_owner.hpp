// The claim that holds a worker's exclusive slot: while one does, the worker
// claims nothing else. The worker owns it; its executions share it, as they
// may outlive the worker, and so does the release of its claims.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin::transitions {

class ExclusiveOwner {
 public:
  // The claimed id holding the slot, 0 when free.
  std::int64_t get() const { return owner_.load(); }
  bool held() const { return get() != 0; }
  void take(std::int64_t claimed_id) { owner_.store(claimed_id); }
  // Frees the slot only when `claimed_id` holds it: another claim may have taken it since.
  void release(std::int64_t claimed_id) {
    std::int64_t expected = claimed_id;
    owner_.compare_exchange_strong(expected, 0);
  }

 private:
  std::atomic<std::int64_t> owner_{0};
};

}  // namespace tavrin::transitions
