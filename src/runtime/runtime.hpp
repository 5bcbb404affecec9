// The process's asynchronous runtime: one io_context run by a fixed set of
// threads named "tavrin-rt", kept alive by a work guard until stop().
//
// stop() stops the context and joins the threads within a deadline. A thread
// still busy after it (a handler stuck in a blocking call) is detached rather
// than waited for; it keeps the context alive until it returns, so nothing is
// freed under it. The destructor stops with destructor_join_deadline. After
// stop() the runtime runs nothing more: tasks spawned then never start.
//
// spawn() gives every task a strand of its own. A coroutine is sequential
// anyway, but the branches of an `||` select run as separate operations, and
// Asio's cancellation slots are not thread-safe: on a bare multi-threaded
// executor a finishing branch may cancel another that is finishing at the same
// moment on another thread and touch its freed timer. Code that co_spawns
// directly must likewise use make_strand(executor()).
//
// A handler that throws out of the context is logged and the thread goes on
// serving; coroutines spawned through spawn() never get that far.
//
// Fork: a child inherits the object but not its threads. It must call
// abandon_after_fork(), which leaks the context and the thread objects without
// running any destructor (the parent's threads may have held the context's
// locks at fork time), and then build a fresh Runtime if it needs one.
// Tokens and notifies created before the fork are not to be reused there.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/task_handle.hpp"

namespace tavrin::runtime {

class Runtime {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  static constexpr std::size_t default_thread_count = 16;
  static constexpr std::chrono::milliseconds destructor_join_deadline{5000};

  explicit Runtime(std::size_t thread_count = default_thread_count);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  executor_type executor() const noexcept;
  TaskHandle spawn(boost::asio::awaitable<void> task);

  // True when every thread was joined, false when some had to be detached.
  // Later calls wait for the first one, then return true. A runtime thread may
  // call it: that thread is not waited for and ends once it returns to the context.
  bool stop(std::chrono::milliseconds join_deadline);
  bool stopped() const noexcept;
  bool running_in_this_thread() const noexcept;
  std::size_t thread_count() const;  // 0 once stopped

  // Only destruction (a no-op) is allowed afterwards. Takes no lock: one may
  // have been held by a parent's thread at fork time.
  void abandon_after_fork() noexcept;

 private:
  struct Core;
  static void serve(const std::shared_ptr<Core>& core, std::size_t index);

  std::shared_ptr<Core> core_;  // shared with every thread, so a detached one never outlives it
  mutable std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace tavrin::runtime
