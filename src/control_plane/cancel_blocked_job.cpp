// POST /blocked-jobs/:id/cancel: the blocked job discarded, by the blocked
// row's own id.
#include "admin/waiting_jobs.hpp"
#include "control_plane/blocked_job_action.hpp"
#include "control_plane/handlers.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

http::Response cancel_blocked_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id) {
  // The span records the headers, the row id and the route pattern. It stays entered for the whole
  // handler, so the logs below nest under it.
  const auto span = TAVRIN_SPAN(Info, kBlockedJobActionsTarget, "cancel_blocked_job",
                                ("headers", headers_debug_text(headers), "id", id, "path", "/blocked-jobs/:id/cancel"));
  const auto entered = span.enter();
  return act_on_blocked_job(
      plane, headers, id,
      [&](db::Connection& tx) {
        // IdKind::Row selects by the blocked row's own id, not by the job id. The success callback
        // therefore logs both ids.
        return admin::cancel_blocked_row(tx, plane.ctx().table_config, {admin::IdKind::Row, id});
      },
      [id](std::int64_t job_id) {
        TAVRIN_LOG_INFO(kBlockedJobActionsTarget, "Cancelled blocked job ID: {}, job ID: {}", id, job_id);
      },
      [id](std::string_view text) {
        TAVRIN_LOG_ERROR(kBlockedJobActionsTarget, "Failed to cancel blocked job {}: {}", id, text);
      });
}

}  // namespace tavrin::control_plane
