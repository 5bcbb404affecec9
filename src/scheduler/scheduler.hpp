// The scheduler role of a client: loads the recurring schedule, registers its
// process row, mirrors the schedule into the recurring-tasks table and runs
// one timer loop per task, heartbeating until the shutdown token ends it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "context/app_context.hpp"
#include "context/scheduled_entry.hpp"
#include "db/pool.hpp"
#include "entities/tavrin_processes.hpp"
#include "process/process_row.hpp"
#include "process/role_start.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_handle.hpp"
#include "scheduler/schedule_file.hpp"

namespace tavrin::scheduler {

// The role's timings, taken from the settings and checked once.
struct SchedulerConfig {
  // How long the stop waits for the task loops.
  static constexpr std::chrono::seconds kTaskLoopGrace{5};

  std::chrono::steady_clock::duration heartbeat_interval;
  std::chrono::steady_clock::duration polling_interval;  // an idle tick that only logs
  std::chrono::steady_clock::duration parent_check_interval = std::chrono::seconds(1);

  static SchedulerConfig from_settings(const context::Settings& settings);
};

class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  explicit Scheduler(std::shared_ptr<context::AppContext> ctx,
                     std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SteadyClock>());

  const std::shared_ptr<context::AppContext>& context() const { return ctx_; }
  const SchedulerConfig& config() const { return config_; }
  const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }

  // The id of the last process row a run registered; kept after it stopped.
  std::optional<std::int64_t> process_id() const;
  void set_process_id(std::int64_t id) { process_id_.store(id); }

  // Runs the role on the runtime; the handle ends with it.
  runtime::TaskHandle start(runtime::Runtime& runtime);
  // Never throws: every failure is logged, and a failed start is tried again.
  boost::asio::awaitable<void> run();

 private:
  std::shared_ptr<context::AppContext> ctx_;
  std::shared_ptr<runtime::Clock> clock_;
  SchedulerConfig config_;
  std::atomic<std::int64_t> process_id_{0};  // 0: none yet
};

// One run of the role, with its steps: a test calls them without the loop.
class SchedulerRun {
 public:
  enum class Start {
    Started,  // the row is registered and every task loop runs
    Retry,    // a step failed (logged): try again after the start's backoff
    NoTasks,  // nothing to schedule: the role ends
  };

  explicit SchedulerRun(std::shared_ptr<Scheduler> scheduler);

  // What is not done yet, in order: load the schedule, register the process
  // row, synchronise the tasks table and start the task loops, all of them
  // or none.
  Start start_once();
  // Heartbeats the process row; a failure is logged and the loop goes on.
  void heartbeat_once();
  // Supervised: cancels the shutdown token when the parent process changed.
  void parent_check_once();
  // Deletes the process row and waits a while for the task loops.
  boost::asio::awaitable<void> stop_once();

  // start_once() with the backoff every role starts with
  // (process/role_start.hpp), then the heartbeats until the shutdown token is
  // cancelled (then stop_once); at once when there is nothing to schedule.
  boost::asio::awaitable<void> main_loop();

  std::optional<entities::tavrin_processes::Model> row() const { return row_.row(); }
  const std::vector<runtime::TaskHandle>& task_loops() const { return task_loops_; }

 private:
  std::shared_ptr<db::Pool> pool();
  void start_task_loops(std::vector<context::ScheduledEntry> entries);

  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<db::Pool> pool_;
  std::optional<Schedule> schedule_;
  process::ProcessRow row_{process::ProcessInfo::scheduler()};
  process::RoleStart start_;
  bool started_ = false;
  std::vector<runtime::TaskHandle> task_loops_;
  const bool supervised_;
};

}  // namespace tavrin::scheduler
