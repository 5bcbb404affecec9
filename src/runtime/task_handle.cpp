/*
 * Each spawned task gets one State, shared by its handles and by co_spawn's completion handler.
 * The handler logs a failure and records finished and the exception under the mutex. It then wakes
 * blocking joiners through the condition variable and coroutine joiners through the done token.
 */
#include "runtime/task_handle.hpp"

#include <condition_variable>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

#include "logging/log.hpp"

namespace tavrin::runtime {

struct TaskHandle::State {
  mutable std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  std::exception_ptr error;
  CancellationToken done;  // cancelled once finished
};

namespace {

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

TaskHandle TaskHandle::spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
  auto state = std::make_shared<State>();
  // The handler receives a null exception_ptr when the task returns normally, so error is set only
  // when it throws.
  boost::asio::co_spawn(executor, std::move(task), [state](std::exception_ptr error) {
    if (error) TAVRIN_LOG_ERROR("tavrin::runtime", "background task failed: {}", describe(error));
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
      state->error = std::move(error);
    }
    state->finished_cv.notify_all();
    // Cancelled after the lock is released; awaiters of finished_wait() then complete.
    state->done.cancel();
  });
  return TaskHandle(std::move(state));
}

bool TaskHandle::join_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  // Returns the predicate's value at wake-up, so a task that finishes just as the deadline passes
  // still counts as joined.
  return state_->finished_cv.wait_until(lock, deadline, [&] { return state_->finished; });
}

bool TaskHandle::join_for(std::chrono::milliseconds timeout) const {
  return join_until(std::chrono::steady_clock::now() + timeout);
}

boost::asio::awaitable<void> TaskHandle::finished_wait() const { return state_->done.wait(); }

bool TaskHandle::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

void TaskHandle::rethrow_if_failed() const {
  std::exception_ptr error;
  {
    std::lock_guard lock(state_->mutex);
    error = state_->error;
  }
  if (error) std::rethrow_exception(error);
}

bool TaskHandle::join_all(const std::vector<TaskHandle>& handles, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool all = true;
  // join_until runs before `&& all`, so every handle is still waited on after one has timed out;
  // all share one deadline, so the whole call takes at most about `timeout`.
  for (const auto& handle : handles) all = handle.join_until(deadline) && all;
  return all;
}

}  // namespace tavrin::runtime
