// POST /blocked-jobs/all/unblock: every blocked job the filters match made
// ready.
#include "admin/waiting_jobs.hpp"
#include "control_plane/blocked_job_action.hpp"
#include "control_plane/handlers.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

// count is written by the change lambda and read by the succeeded lambda; both capture it by
// reference, so the logged number is the one unblock_matching returned.
http::Response unblock_all_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                const http::Headers& headers) {
  // The span's guard is held until the return, so the whole action, including the answer, runs
  // inside it.
  const auto span = TAVRIN_SPAN(Info, kBlockedJobActionsTarget, "unblock_all_jobs",
                                ("pagination", filters.debug_text(), "headers", headers_debug_text(headers), "path",
                                 "/blocked-jobs/all/unblock"));
  const auto entered = span.enter();
  std::uint64_t count = 0;
  const ActionEnd end = run_job_action(
      plane, headers,
      {.fallback = kBlockedJobsFallback,
       .strip_page = true,
       .change =
           [&](db::Connection& tx) {
             // The class and queue filters are passed through unchanged, and the clock is read
             // once, giving every job matched in this transaction the same time.
             count = admin::unblock_matching(tx, plane.ctx(), filters.class_name, filters.queue_name, db::now_utc());
           },
       .succeeded = [&] { TAVRIN_LOG_INFO(kBlockedJobActionsTarget, "Unblocked all {} blocked jobs", count); },
       .connection_failed = log_blocked_action_connection_failure,
       .failed =
           [](std::string_view text) {
             TAVRIN_LOG_ERROR(kBlockedJobActionsTarget, "Failed to unblock all jobs: {}", text);
           }});
  return answer_action(end);
}

}  // namespace tavrin::control_plane
