// POST /blocked-jobs/:id/unblock: the blocked job made ready, by the blocked
// row's own id.
#include "admin/waiting_jobs.hpp"
#include "control_plane/blocked_job_action.hpp"
#include "control_plane/handlers.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

// act_on_blocked_job is given the change to run in the transaction, a success callback and a
// failure callback.
http::Response unblock_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id) {
  const auto span =
      TAVRIN_SPAN(Info, kBlockedJobActionsTarget, "unblock_job",
                  ("headers", headers_debug_text(headers), "id", id, "path", "/blocked-jobs/:id/unblock"));
  const auto entered = span.enter();
  return act_on_blocked_job(
      plane, headers, id,
      [&](db::Connection& tx) {
        // IdKind::Row tells unblock_row which of the two ids the value is.
        return admin::unblock_row(tx, plane.ctx().table_config, {admin::IdKind::Row, id}, db::now_utc());
      },
      [id](std::int64_t) { TAVRIN_LOG_INFO(kBlockedJobActionsTarget, "Unblocked job ID: {}", id); },
      [id](std::string_view text) {
        TAVRIN_LOG_ERROR(kBlockedJobActionsTarget, "Failed to unblock job {}: {}", id, text);
      });
}

}  // namespace tavrin::control_plane
