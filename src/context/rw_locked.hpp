// A value behind a reader-writer lock, for the context's registries and slots.
//
// Callers pass a function that runs under the lock; what it returns is
// returned by value, so nothing guarded escapes the lock. It must not call into
// Python or wait for the interpreter lock: a writer may be waiting with the
// interpreter lock held. Values whose destruction needs the interpreter lock
// (Python references) are moved out and dropped after the lock is released.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tavrin::context {

template <class T>
class RwLocked {
 public:
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(*mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(*mutex_);
    return std::forward<F>(f)(value_);
  }

  // Only in a forked child, before it starts any thread: a thread of the
  // parent may have held the lock at fork time and will never release it in
  // the child. The old lock is leaked, never touched again.
  void renew_lock_after_fork() noexcept {
    (void)mutex_.release();
    mutex_ = std::make_unique<std::shared_mutex>();
  }

 private:
  std::unique_ptr<std::shared_mutex> mutex_ = std::make_unique<std::shared_mutex>();
  T value_{};
};

}  // namespace tavrin::context
