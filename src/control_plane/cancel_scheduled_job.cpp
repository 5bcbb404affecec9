// Cancel of a scheduled job from the dashboard, by the scheduled row's own id,
// through the same change as the Python administration method: the row is
// taken under a lock, so a job the dispatcher promoted first is gone (404)
// and runs, and a cancelled one never does.
#include <fmt/format.h>

#include "admin/waiting_jobs.hpp"
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/job_action.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

namespace {

constexpr const char* kScheduledJobActionsTarget = "tavrin::control_plane::handlers::scheduled_jobs";

}  // namespace

http::Response cancel_scheduled_job(const ControlPlane& plane, std::int64_t id) {
  const ActionEnd end = run_job_action(
      plane, {},
      {.fallback = "/scheduled-jobs",
       .follow_referer = false,
       .change =
           [&](db::Connection& tx) {
             if (!admin::cancel_scheduled_row(tx, plane.ctx().table_config, {admin::IdKind::Row, id}, db::now_utc()))
               throw ItemGone(fmt::format("Scheduled job with ID {} not found", id));
           },
       .succeeded = [id] { TAVRIN_LOG_INFO(kScheduledJobActionsTarget, "Cancelled scheduled job ID: {}", id); },
       .connection_failed =
           [id](std::string_view text) {
             TAVRIN_LOG_ERROR(kScheduledJobActionsTarget, "Failed to obtain db for scheduled job {} cancel: {}", id, text);
           },
       .gone =
           [id](std::string_view text) {
             TAVRIN_LOG_INFO(kScheduledJobActionsTarget, "Scheduled job {} already gone: {}", id, text);
           },
       .failed =
           [id](std::string_view text) {
             TAVRIN_LOG_ERROR(kScheduledJobActionsTarget, "Failed to cancel scheduled job {}: {}", id, text);
           }});
  return answer_action(end);
}

}  // namespace tavrin::control_plane
