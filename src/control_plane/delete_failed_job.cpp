// POST /failed-jobs/:id/delete: the failed job discarded, by job id.
#include "admin/failed_jobs.hpp"
#include "control_plane/failed_job_action.hpp"
#include "control_plane/handlers.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

http::Response delete_failed_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id) {
  // The span records the headers, the job id and the route pattern. It stays entered while the
  // action runs, so its logs nest under it.
  const auto span = TAVRIN_SPAN(Info, kFailedJobActionsTarget, "delete_failed_job",
                                ("headers", headers_debug_text(headers), "id", id, "path", "/failed-jobs/:id/delete"));
  const auto entered = span.enter();
  // Discards the failed row by its job id, passing the current UTC time to the change. The success
  // and failure callbacks each log the id.
  return act_on_failed_job(
      plane, headers, id,
      [&](db::Connection& tx) { return admin::discard_failed_row(tx, plane.ctx().table_config, id, db::now_utc()); },
      [id] { TAVRIN_LOG_INFO(kFailedJobActionsTarget, "Deleted failed job {}", id); },
      [id](std::string_view text) {
        TAVRIN_LOG_ERROR(kFailedJobActionsTarget, "Failed to delete job {}: {}", id, text);
      });
}

}  // namespace tavrin::control_plane
