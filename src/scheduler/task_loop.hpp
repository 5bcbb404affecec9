// The timer loop of one recurring task: plans the next occurrence of its
// schedule in the local time zone, sleeps until then and enqueues that run.
// Several schedulers may run the same task: the database keeps one job per
// run time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "context/app_context.hpp"
#include "context/scheduled_entry.hpp"
#include "cron/schedule.hpp"
#include "db/pool.hpp"
#include "db/value.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"

namespace tavrin::scheduler {

// The wall clock as a UTC instant; injected so that a test can move it.
using WallClock = std::function<db::Timestamp()>;

struct TaskLoopConfig {
  std::shared_ptr<const context::AppContext> ctx;
  std::shared_ptr<db::Pool> pool;
  context::ScheduledEntry entry;  // its key is the task name
  runtime::CancellationToken shutdown;
  std::shared_ptr<runtime::Clock> clock;  // sleeps
  WallClock wall = db::now_utc;
};

class TaskLoop {
 public:
  struct Plan {
    db::Timestamp run_at;  // the planned occurrence
    std::chrono::microseconds wait;  // from the wall-clock reading, never negative
  };

  // Throws TavrinError (InvalidCron) when the schedule cannot be parsed.
  explicit TaskLoop(TaskLoopConfig config);

  const std::string& name() const { return name_; }

  // Until shutdown or the schedule's end; never throws.
  boost::asio::awaitable<void> run();

  // The next occurrence after `now`, or after the last planned one while that
  // is not yet past (the clocks may wake the loop a little early): a run time
  // is planned once, and times that passed while the loop was busy are
  // skipped. Nothing, logged, when the schedule has no later time.
  std::optional<Plan> plan_once(db::Timestamp now);
  // Enqueues the run and wakes the workers of its queue; failures are logged.
  // The queue of the stored job, if any.
  std::optional<std::string> enqueue_once(db::Timestamp run_at);

 private:
  TaskLoopConfig config_;
  std::string name_;
  cron::Schedule schedule_;
  std::optional<db::Timestamp> last_planned_;
};

// Builds the loop and runs it; a schedule that cannot be parsed ends it at
// once, logged.
boost::asio::awaitable<void> run_task_loop(TaskLoopConfig config);

}  // namespace tavrin::scheduler
