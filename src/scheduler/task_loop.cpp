/*
 * Runs one recurring task. TaskLoop builds the entry's cron schedule when it is constructed; run
 * then plans the next occurrence from the wall clock, sleeps on the configured clock until that
 * time or shutdown, and enqueues the job with the planned time, sending NOTIFY for the queue when
 * should_send_notify allows it. last_planned_ carries from one iteration to the next, so no
 * occurrence is planned twice. run_task_loop turns a construction failure into a logged end of
 * that one loop.
 */
#include "scheduler/task_loop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "entities/debug_value.hpp"
#include "error/debug_text.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "notify/sender.hpp"
#include "recurring/enqueue_job.hpp"

namespace tavrin::scheduler {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// One day: a longer wait is still slept, but it is logged as a warning.
constexpr auto kLongWait = std::chrono::seconds(86'400);

std::string debug_form(db::Timestamp ts) {
  std::string out;
  entities::append_debug(out, ts);
  return out;
}

}  // namespace

TaskLoop::TaskLoop(TaskLoopConfig config)
    : config_(std::move(config)), name_(config_.entry.key.value_or("")), schedule_(config_.entry.as_cron()) {}

std::optional<TaskLoop::Plan> TaskLoop::plan_once(db::Timestamp now) {
  // When the last planned time is at or after now (woken exactly at it, e.g. 12:00:00.000), the
  // search starts 1 ms later, at 12:00:00.001, so the same occurrence cannot come back; otherwise
  // it starts at now.
  const db::Timestamp start = last_planned_ && *last_planned_ >= now ? *last_planned_ + 1ms : now;
  const std::optional<db::Timestamp> next = schedule_.next_after(start, cron::Zone::Local);
  if (!next) {
    TAVRIN_LOG_WARN("tavrin::scheduler", "No next occurrence found for task {}: {}", name_,
                    "the schedule matches no later time");
    return std::nullopt;
  }
  last_planned_ = next;
  TAVRIN_LOG_TRACE("tavrin::scheduler", "next_wall: {}", debug_form(*next));
  auto wait = std::chrono::duration_cast<std::chrono::microseconds>(*next - now);
  if (wait < 0us) {
    // Only a wall clock that moved between the reading and the search gets
    // here; the occurrence is due, so it runs now.
    TAVRIN_LOG_WARN("tavrin::scheduler", "Next run of task {} lies {} in the past; running it now", name_,
                    std::chrono::duration_cast<std::chrono::milliseconds>(-wait).count());
    wait = 0us;
  }
  // Floored to whole seconds: a 90000 s wait is above 86400 and is logged as 25.0 hours.
  if (const auto secs = std::chrono::floor<std::chrono::seconds>(wait); secs > kLongWait) {
    TAVRIN_LOG_WARN("tavrin::scheduler",
                    "Large time jump detected for task {}: next execution in {:.1f} hours. This may indicate a "
                    "system time issue or very sparse schedule.",
                    name_, static_cast<double>(secs.count()) / 3600.0);
  }
  TAVRIN_LOG_TRACE("tavrin::scheduler", "Job({}) next tick at: {}", debug_quoted(name_), debug_form(*next));
  return Plan{*next, wait};
}

std::optional<std::string> TaskLoop::enqueue_once(db::Timestamp run_at) {
  // The result is the queue name, or nothing when enqueue_job gives none or fails with DbError or
  // TavrinError; exceptions of other types are not caught here.
  std::optional<std::string> queue;
  try {
    queue = recurring::enqueue_job(*config_.pool, *config_.ctx, config_.entry, run_at);
  } catch (const db::DbError& error) {
    TAVRIN_LOG_ERROR("tavrin::scheduler", "Failed to enqueue scheduled job {}: {}", name_, error.what());
    return std::nullopt;
  } catch (const TavrinError& error) {
    TAVRIN_LOG_ERROR("tavrin::scheduler", "Failed to enqueue scheduled job {}: {}", name_, error.message());
    return std::nullopt;
  }
  if (!queue) return queue;
  TAVRIN_LOG_TRACE("tavrin::scheduler", "Job({}) enqueued", debug_quoted(name_));
  if (notify::should_send_notify(*config_.ctx, *queue)) {
    try {
      auto conn = config_.pool->acquire();
      notify::send_notify(config_.ctx->app_name, *conn, *queue);
    } catch (const std::exception& error) {
      TAVRIN_LOG_WARN("tavrin::scheduler", "Failed to send NOTIFY: {}", error.what());
    }
  }
  return queue;
}

boost::asio::awaitable<void> TaskLoop::run() {
  TAVRIN_LOG_INFO("tavrin::scheduler", "Starting scheduled task: {}", name_);
  const runtime::CancellationToken& shutdown = config_.shutdown;
  for (;;) {
    if (shutdown.is_cancelled()) {
      TAVRIN_LOG_INFO("tavrin::scheduler", "Scheduler task for {} exiting due to shutdown signal", name_);
      break;
    }
    const std::optional<Plan> plan = plan_once(config_.wall());
    if (!plan) break;
    // The sleep races the shutdown wait and the losing branch is cancelled; index 1 means shutdown
    // won.
    const auto woken = co_await (config_.clock->sleep_for(plan->wait) || shutdown.wait());
    if (woken.index() == 1) {
      TAVRIN_LOG_INFO("tavrin::scheduler", "Scheduler task for {} cancelled during sleep", name_);
      co_return;
    }
    // Shutdown can be cancelled just as the sleep wins the race; this check keeps that tick from
    // enqueuing.
    if (shutdown.is_cancelled()) {
      TAVRIN_LOG_INFO("tavrin::scheduler", "Scheduler task for {} exiting before transaction", name_);
      break;
    }
    // Timed on the steady clock rather than config_.clock, so the log shows the real enqueue time
    // even under a test clock.
    const auto woke = std::chrono::steady_clock::now();
    // The result is ignored: failures are already logged, and the loop goes on to the next
    // occurrence.
    enqueue_once(plan->run_at);
    TAVRIN_LOG_TRACE("tavrin::scheduler", "Task({}) ticked: {}ms", debug_quoted(name_),
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - woke)
                         .count());
  }
  TAVRIN_LOG_INFO("tavrin::scheduler", "Scheduler task for {} completed", name_);
}

boost::asio::awaitable<void> run_task_loop(TaskLoopConfig config) {
  // The name is taken before config is moved into the loop, so the error message can still use it.
  const std::string name = config.entry.key.value_or("");
  std::optional<TaskLoop> loop;
  try {
    loop.emplace(std::move(config));
  } catch (const TavrinError& error) {
    TAVRIN_LOG_ERROR("tavrin::scheduler", "Failed to parse cron expression for task {}: {}", name, error.message());
    co_return;
  }
  co_await loop->run();
}

}  // namespace tavrin::scheduler
