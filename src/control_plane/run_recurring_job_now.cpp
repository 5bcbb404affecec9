// POST /recurring-jobs/:id/run: one run of a task at once, as the client's
// run_recurring_now makes it (enqueue hooks, concurrency, one job per run time).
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
    run = admin::run_recurring_task(plane.ctx(), id, admin::Through::dashboard_pool);
  } catch (const TavrinError& error) {
    TAVRIN_LOG_ERROR(kRecurringRunTarget, "Failed to run recurring job {}: {}", id, error.message());
    return answer_action({ActionEnd::Outcome::failed, {}});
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
