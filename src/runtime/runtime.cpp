/*
 * The runtime's threads share a Core: the io_context, the work guard that keeps run() from
 * returning while idle, and a per-thread exited flag with its condition variable. Each serve()
 * thread holds a shared_ptr to Core. stop() drops the guard, stops the context, waits up to the
 * deadline for the flags, joins the threads that exited and detaches the rest, then clears
 * threads_ so that later calls return true at once.
 */
#include "runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

#include "logging/log.hpp"

namespace tavrin::runtime {

struct Runtime::Core {
  // The thread count is passed to the io_context as its concurrency hint.
  explicit Core(std::size_t thread_count)
      : io(static_cast<int>(thread_count)), work(io.get_executor()), exited(thread_count, false) {}

  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<executor_type>> work;
  std::mutex mutex;
  std::condition_variable exited_cv;
  std::vector<bool> exited;  // per thread, under mutex
};

// A count of 0 is raised to 1, so there is always at least one serving thread.
Runtime::Runtime(std::size_t thread_count) : core_(std::make_shared<Core>(std::max<std::size_t>(thread_count, 1))) {
  threads_.reserve(core_->exited.size());
  for (std::size_t i = 0; i < core_->exited.size(); ++i) threads_.emplace_back(serve, core_, i);
}

Runtime::~Runtime() { stop(destructor_join_deadline); }

Runtime::executor_type Runtime::executor() const noexcept { return core_->io.get_executor(); }

TaskHandle Runtime::spawn(boost::asio::awaitable<void> task) {
  return TaskHandle::spawn(boost::asio::make_strand(executor()), std::move(task));
}

bool Runtime::stopped() const noexcept { return core_->io.stopped(); }

bool Runtime::running_in_this_thread() const noexcept { return executor().running_in_this_thread(); }

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(threads_mutex_);
  return threads_.size();
}

bool Runtime::stop(std::chrono::milliseconds join_deadline) {
  std::lock_guard threads_lock(threads_mutex_);
  if (threads_.empty()) return true;
  core_->work.reset();
  core_->io.stop();

  const auto self = std::this_thread::get_id();
  std::vector<bool> exited;
  {
    std::unique_lock lock(core_->mutex);
    // The calling thread is excused when it is one of the runtime's own, since it cannot exit
    // while it waits here.
    core_->exited_cv.wait_for(lock, join_deadline, [&] {
      for (std::size_t i = 0; i < threads_.size(); ++i)
        if (!core_->exited[i] && threads_[i].get_id() != self) return false;
      return true;
    });
    // Decisions rest on this snapshot: any thread whose flag is still false, the caller included,
    // is detached rather than joined, since joining it could block past the deadline or on itself.
    exited = core_->exited;
  }
  bool all_joined = true;
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (exited[i]) {
      threads_[i].join();
    } else {
      threads_[i].detach();
      all_joined = false;
    }
  }
  threads_.clear();
  return all_joined;
}

void Runtime::abandon_after_fork() noexcept {
  // Moving the handles touches neither the context nor the threads.
  static_cast<void>(new std::shared_ptr<Core>(std::move(core_)));
  static_cast<void>(new std::vector<std::thread>(std::move(threads_)));
}

void Runtime::serve(const std::shared_ptr<Core>& core, std::size_t index) {
  ::pthread_setname_np(::pthread_self(), "tavrin-rt");
  for (;;) {
    try {
      // run() returns only once the context is stopped; a handler's exception unwinds out of it,
      // is logged, and the thread re-enters run().
      core->io.run();
      break;
    } catch (const std::exception& e) {
      TAVRIN_LOG_ERROR("tavrin::runtime", "handler failed: {}", e.what());
    } catch (...) {
      TAVRIN_LOG_ERROR("tavrin::runtime", "handler failed: unknown exception");
    }
  }
  {
    std::lock_guard lock(core->mutex);
    core->exited[index] = true;
  }
  core->exited_cv.notify_all();
}

}  // namespace tavrin::runtime
