// GET /recurring-jobs and /recurring-jobs/schedule: the recurring tasks, and
// the fragment of their last and next run times that the page refreshes;
// POST /recurring-jobs/:id/run: one run of a task at once, as the client's
// run_recurring_now makes it (enqueue hooks, concurrency, one job per run time).
#include "admin/recurring_run.hpp"
#include "context/scheduled_entry.hpp"
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/job_action.hpp"
#include "control_plane/list_page.hpp"
#include "control_plane/models.hpp"
#include "control_plane/page.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/dashboard_recurring.hpp"

namespace tavrin::control_plane {
namespace {

// This one target serves the list, the schedule fragment and the run action, so their log lines
// can be filtered together.
constexpr const char* kRecurringTarget = "tavrin::control_plane::handlers::recurring_jobs";

struct RecurringPage {
  static constexpr const char* target = kRecurringTarget;
};

}  // namespace

// Any TavrinError thrown while parsing the schedule or computing the next time becomes nullopt. An
// unreadable schedule, or one with no future run, therefore shows an empty next run instead of
// failing the whole fragment.
std::optional<std::string> ControlPlane::calculate_next_run(std::string_view schedule, db::Timestamp now) {
  try {
    // The scheduler's own reading and zone, so the page shows when it really runs.
    const auto next = context::parse_schedule(schedule).next_after(now, cron::Zone::Local);
    if (!next) return std::nullopt;
    return ControlPlane::format_naive_datetime(*next);
  } catch (const TavrinError&) {
    return std::nullopt;
  }
}

http::Response recurring_jobs(const ControlPlane& plane) {
  return serve_page(plane, page_log<RecurringPage>, "recurring-jobs.html", [&](db::Connection& conn) -> PageRead {
    const auto start = std::chrono::steady_clock::now();
    std::vector<models::RecurringTaskInfo> rows;
    // The rows returned here are temporaries, so their strings are moved into RecurringTaskInfo,
    // while id and priority are copied.
    for (auto& task : query_builder::dashboard_recurring::tasks(conn, plane.ctx().table_config))
      rows.push_back({task.id, std::move(task.key), std::move(task.class_name), std::move(task.schedule),
                      std::move(task.queue_name), task.priority, std::move(task.description), std::nullopt,
                      std::nullopt});
    TAVRIN_LOG_DEBUG(kRecurringTarget, "Fetched recurring tasks in {}", list_page::elapsed_since(start));
    // No pagination keys are sent, because the task list is not paged.
    return nlohmann::json{{"recurring_tasks", rows}, {"active_page", "recurring-jobs"}};
  });
}

http::Response recurring_jobs_schedule(const ControlPlane& plane) {
  return serve_page(
      plane, page_log<RecurringPage>, "recurring-jobs-schedule.html", [&](db::Connection& conn) -> PageRead {
        // `now` is read once before the loop, so every task's next run is computed from the same
        // instant and two tasks with the same schedule show the same time.
        const db::Timestamp now = db::now_utc();
        nlohmann::json times = nlohmann::json::array();
        for (const auto& task : query_builder::dashboard_recurring::task_times(conn, plane.ctx().table_config)) {
          times.push_back({{"id", task.id},
                           {"last_run_at", ControlPlane::format_optional_datetime(task.last_run_at)},
                           {"next_run_at", ControlPlane::calculate_next_run(task.schedule, now)}});
        }
        return nlohmann::json{{"times", std::move(times)}};
      });
}

// The answer has three outcomes: failed on a TavrinError, gone when no task has this id, and done
// with the recurring list as the target otherwise.
http::Response run_recurring_job_now(const ControlPlane& plane, std::int64_t id) {
  std::optional<admin::TaskRun> run;
  try {
    // Errors are caught around this call alone, so only a failure of the run itself counts as
    // failed.
    run = admin::run_recurring_task(plane.ctx(), id, admin::Through::dashboard_pool);
  } catch (const TavrinError& error) {
    TAVRIN_LOG_ERROR(kRecurringTarget, "Failed to run recurring job {}: {}", id, error.message());
    // On failure the error is logged with the id and answered with no target path.
    return answer_action({ActionEnd::Outcome::failed, {}});
  }
  // An empty optional means no task has this id, which is logged at info level rather than as an
  // error.
  if (!run) {
    TAVRIN_LOG_INFO(kRecurringTarget, "Recurring task {} not found", id);
    return answer_action({ActionEnd::Outcome::gone, {}});
  }
  TAVRIN_LOG_INFO(kRecurringTarget, "Manually triggered recurring job: {} ({}) -> queue: {}", run->key,
                  run->class_name, run->queue.value_or("(skipped - already scheduled)"));
  // On success the target is the recurring list, prefixed by the base path so that it works under
  // a mounted dashboard.
  return answer_action({ActionEnd::Outcome::done, plane.base_path() + "/recurring-jobs"});
}

}  // namespace tavrin::control_plane
