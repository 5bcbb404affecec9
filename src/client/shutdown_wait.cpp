/*
 * Joins the client's task handles against one deadline fixed at the start, so each task's wait
 * shrinks by the time already spent. A failed task is only logged. The first task that does not
 * finish within what is left cancels force_quit, and the remaining handles are not joined.
 */
#include "client/shutdown_wait.hpp"

#include <exception>
#include <vector>

#include "logging/log.hpp"

namespace tavrin::client {
namespace {

using Clock = std::chrono::steady_clock;

// A huge timeout waits without end rather than overflowing the clock.
Clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  const Clock::time_point now = Clock::now();
  // Comparing against max() - now avoids overflowing now + timeout: for example, timeout =
  // nanoseconds::max() yields time_point::max(), and remaining_until() then gives a very long
  // wait.
  return timeout >= Clock::time_point::max() - now ? Clock::time_point::max()
                                                   : now + std::chrono::duration_cast<Clock::duration>(timeout);
}

std::chrono::milliseconds remaining_until(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  // Truncates to whole milliseconds, so a deadline 0.9 ms away gives 0.
  return now >= deadline ? std::chrono::milliseconds(0)
                         : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

void report_if_failed(const runtime::TaskHandle& task) {
  try {
    task.rethrow_if_failed();
  } catch (const std::exception& error) {
    TAVRIN_LOG_WARN("tavrin::types", "Task failed: {}", error.what());
  } catch (...) {
    TAVRIN_LOG_WARN("tavrin::types", "Task failed: unknown error");
  }
}

}  // namespace

void wait_for_tasks(TaskList& tasks, const runtime::CancellationToken& force_quit, std::chrono::nanoseconds timeout) {
  const Clock::time_point deadline = deadline_after(timeout);
  const std::vector<runtime::TaskHandle> handles = tasks.take_all();
  TAVRIN_LOG_DEBUG("tavrin::types", "Waiting for {} tasks to exit gracefully", handles.size());
  for (const runtime::TaskHandle& task : handles) {
    // A finished task counts even when the deadline has passed.
    if (!task.join_for(remaining_until(deadline))) {
      force_quit.cancel();
      TAVRIN_LOG_WARN("tavrin::types", "Force quit due to timeout");
      return;
    }
    report_if_failed(task);
  }
  TAVRIN_LOG_INFO("tavrin::types", "All tasks have exited gracefully");
}

}  // namespace tavrin::client
