/*
 * Drives the scheduler role. Scheduler keeps the context, clock and settings-derived timings, and
 * start spawns run, which builds a SchedulerRun and awaits its main_loop. main_loop retries
 * start_once through RoleStart until it starts, finds no tasks, or shutdown comes; a started run
 * then runs RoleLoop timers until the shutdown token ends them, and stop_once deletes the row and
 * polls the task loops. The pool, schedule, row and started_ live on between start attempts, so
 * each retry resumes at the step that failed.
 */
#include "scheduler/scheduler.hpp"

#include <algorithm>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "process/metadata.hpp"
#include "runtime/role_loop.hpp"
#include "scheduler/task_loop.hpp"
#include "scheduler/task_sync.hpp"

namespace tavrin::scheduler {
namespace {

bool has_tasks(const Schedule& schedule) {
  // An empty list, or one whose maps are all empty, counts as nothing to schedule.
  for (const TaskMap& tasks : schedule) {
    if (!tasks.empty()) return true;
  }
  return false;
}

}  // namespace

SchedulerConfig SchedulerConfig::from_settings(const context::Settings& settings) {
  // The settings' rule (context/duration_setting.hpp) keeps both periods positive and in the clock's range.
  return {.heartbeat_interval = settings.process_heartbeat_interval.to_chrono(),
          .polling_interval = settings.dispatcher_polling_interval.to_chrono()};
}

Scheduler::Scheduler(std::shared_ptr<context::AppContext> ctx, std::shared_ptr<runtime::Clock> clock)
    : ctx_(std::move(ctx)), clock_(std::move(clock)), config_(SchedulerConfig::from_settings(ctx_->settings)) {}

std::optional<std::int64_t> Scheduler::process_id() const {
  const std::int64_t id = process_id_.load();
  // Zero is the sentinel for no row yet; the atomic lets other threads ask without a lock.
  if (id == 0) return std::nullopt;
  return id;
}

runtime::TaskHandle Scheduler::start(runtime::Runtime& runtime) {
  // The shared_ptr is passed as a parameter, not captured, because coroutine parameters are copied
  // into the frame while lambda captures are not, so the Scheduler lives as long as the spawned
  // task.
  return runtime.spawn([](std::shared_ptr<Scheduler> self) -> boost::asio::awaitable<void> {
    co_await self->run();
  }(shared_from_this()));
}

boost::asio::awaitable<void> Scheduler::run() {
  SchedulerRun run(shared_from_this());
  co_await run.main_loop();
}

SchedulerRun::SchedulerRun(std::shared_ptr<Scheduler> scheduler)
    : scheduler_(std::move(scheduler)),
      start_("Scheduler", scheduler_->config().heartbeat_interval),
      supervised_(scheduler_->context()->parent_pid.load() != 0) {}

std::shared_ptr<db::Pool> SchedulerRun::pool() {
  // Fetched on first use and then kept for the rest of the run.
  if (!pool_) pool_ = scheduler_->context()->get_db();
  return pool_;
}

SchedulerRun::Start SchedulerRun::start_once() {
  if (started_) return Start::Started;
  const auto& ctx = *scheduler_->context();
  bool no_tasks = false;
  // Every step is skipped once done: a loaded schedule and a registered row are kept, so a retry
  // after a failed sync repeats only the sync and the loop start.
  start_.attempt([&] {
    if (!schedule_) {
      // A missing file becomes an empty schedule, which the next check turns into NoTasks.
      schedule_ = load_schedule(find_schedule_path()).value_or(Schedule{});
      // The row is registered only after this check, so the NoTasks path never leaves a row
      // behind.
      if (!has_tasks(*schedule_)) {
        TAVRIN_LOG_INFO("tavrin::scheduler", "No recurring tasks found, skipping scheduler");
        no_tasks = true;
        return;
      }
    }
    if (!row_.id()) {
      auto conn = pool()->acquire();
      const auto registered = row_.start(*conn, ctx);
      TAVRIN_LOG_INFO("tavrin::scheduler", ">> Process started: {}", registered.debug_text());
      scheduler_->set_process_id(registered.id);
    }
    start_task_loops(sync_tasks_to_db(*pool(), ctx.table_config, *schedule_));
    started_ = true;
  });
  // Checked before started_, because the NoTasks path returns from the attempt without setting it.
  if (no_tasks) return Start::NoTasks;
  return started_ ? Start::Started : Start::Retry;
}

void SchedulerRun::start_task_loops(std::vector<context::ScheduledEntry> entries) {
  const auto& ctx = scheduler_->context();
  // Thrown before any loop is spawned, so a failed start leaves no task loops running.
  if (!ctx->runtime_handle) throw TavrinError::runtime("the context has no runtime to run the task loops on");
  // Every loop is prepared before any starts, so the set starts whole.
  std::vector<TaskLoopConfig> configs;
  configs.reserve(entries.size());
  for (auto& entry : entries) {
    configs.push_back({ctx, pool(), std::move(entry), ctx->shutdown_token, scheduler_->clock()});
  }
  for (auto& config : configs) task_loops_.push_back(ctx->runtime_handle->spawn(run_task_loop(std::move(config))));
  TAVRIN_LOG_INFO("tavrin::scheduler", "Started {} scheduled tasks", task_loops_.size());
}

void SchedulerRun::heartbeat_once() {
  if (!row_.id()) return;
  try {
    auto conn = pool()->acquire();
    const auto result = row_.heartbeat(*conn, *scheduler_->context(), process::role_metadata());
    // A standalone process whose row vanished stands under a new one now.
    if (const auto id = row_.id(); result == process::HeartbeatResult::Reregistered && id) {
      scheduler_->set_process_id(*id);
    }
    TAVRIN_LOG_TRACE("tavrin::scheduler", "Scheduler heartbeat");
  } catch (const std::exception& error) {
    TAVRIN_LOG_WARN("tavrin::scheduler", "Scheduler heartbeat failed: {}", error_text(error));
  }
}

void SchedulerRun::parent_check_once() { process::parent_check_once(*scheduler_->context()); }

boost::asio::awaitable<void> SchedulerRun::stop_once() {
  TAVRIN_LOG_INFO("tavrin::scheduler", "Scheduler stopping - waiting for {} tasks to complete", task_loops_.size());
  // A row is deleted only if one was registered; a delete failure is logged, not thrown, so the
  // loops are still waited for.
  if (row_.id()) {
    try {
      auto conn = pool()->acquire();
      row_.stop(*conn, *scheduler_->context());
    } catch (const std::exception& error) {
      // The supervisor's pruning removes a row left behind.
      TAVRIN_LOG_ERROR("tavrin::scheduler", "Failed to delete the scheduler's process row: {}", error_text(error));
    }
  }
  const auto& clock = scheduler_->clock();
  // With the five-second grace and 20 ms sleeps, the wait polls at most about 250 times.
  const auto deadline = clock->now() + SchedulerConfig::kTaskLoopGrace;
  const auto all_ended = [&] {
    // all_of is true for an empty list, so a run that never spawned loops skips the wait entirely.
    return std::all_of(task_loops_.begin(), task_loops_.end(), [](const auto& loop) { return loop.finished(); });
  };
  // The loops end on the token they share with this one; their wait is polled
  // so that no runtime thread blocks on them.
  while (!all_ended() && clock->now() < deadline) {
    co_await clock->sleep_for(std::chrono::milliseconds(20));
  }
  if (all_ended()) {
    TAVRIN_LOG_INFO("tavrin::scheduler", "All scheduler tasks completed gracefully");
  } else {
    TAVRIN_LOG_WARN("tavrin::scheduler", "Some scheduler tasks did not complete within timeout");
  }
  TAVRIN_LOG_INFO("tavrin::scheduler", "Scheduler stopped");
}

boost::asio::awaitable<void> SchedulerRun::main_loop() {
  const auto& ctx = *scheduler_->context();
  const SchedulerConfig& config = scheduler_->config();
  bool no_tasks = false;
  // The predicate returns true to stop retrying on Started or NoTasks; until_started reports
  // whether the start succeeded or shutdown came first.
  const bool started = co_await start_.until_started(*scheduler_->clock(), ctx.shutdown_token, [&] {
    const Start outcome = start_once();
    no_tasks = outcome == Start::NoTasks;
    return outcome != Start::Retry;
  });
  // No row exists on this path, so there is nothing for stop_once to delete.
  if (no_tasks) co_return;
  if (started) {
    runtime::RoleLoop loop("Scheduler", scheduler_->clock(), ctx.shutdown_token);
    loop.every("heartbeat_once", config.heartbeat_interval, [this] { heartbeat_once(); });
    loop.every("interval", config.polling_interval,
               [] { TAVRIN_LOG_TRACE("tavrin::scheduler", "Scheduler interval tick"); });
    // The parent check runs only when the context named a parent pid at construction.
    if (supervised_) loop.every("parent_check_once", config.parent_check_interval, [this] { parent_check_once(); });
    co_await loop.run();
  }
  // A start cut short by the shutdown may have registered the row already.
  co_await stop_once();
}

}  // namespace tavrin::scheduler
