// POST /recurring-jobs/:id/run: one run of a task at once, as the client's
// run_recurring_now makes it (enqueue hooks, concurrency, one job per run time).
#include <new>

#include "admin/recurring_run.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/job_action.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {
namespace {

constexpr const char* kRecurringRunTarget = "tavrin::control_plane::handlers::recurring_jobs";

}  // namespace

http::Response run_recurring_job_now(const ControlPlane& plane, std::int64_t id) {
  std::optional<admin::TaskRun> run;
  try {
    run = admin::run_recurring_task(plane.ctx(), *plane.ctx().dashboard_db(), id);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    TAVRIN_LOG_ERROR(kRecurringRunTarget, "Failed to run recurring job {}: {}", id, error_text(error));
    return answer_action({outcome_of_failure(error), {}});
  }
  if (!run) {
    TAVRIN_LOG_INFO(kRecurringRunTarget, "Recurring task {} not found", id);
    return answer_action({ActionEnd::Outcome::gone, {}});
  }
  TAVRIN_LOG_INFO(kRecurringRunTarget, "Manually triggered recurring job: {} ({}) -> queue: {}", run->key,
                  run->class_name, run->queue.value_or("(skipped - already scheduled)"));
  return answer_action({ActionEnd::Outcome::done, plane.base_path() + "/recurring-jobs"});
}

}  // namespace tavrin::control_plane
