// POST /failed-jobs/all/retry: every failed job the filters match back to
// its queue.
#include "control_plane/failed_job_action.hpp"
#include "control_plane/handlers.hpp"
#include "core/failed_job_actions.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

// Opens a span that records the filters, the headers and the fixed path. It then hands
// act_on_failed_jobs three callbacks: the retry itself, a logger for the success count, and a
// logger for the error text.
http::Response retry_all_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                     const http::Headers& headers) {
  const auto span = TAVRIN_SPAN(Info, kFailedJobActionsTarget, "retry_all_failed_jobs",
                                ("pagination", filters.debug_text(), "headers", headers_debug_text(headers), "path",
                                 "/failed-jobs/all/retry"));
  // The guard stays alive for the whole call, so any logs from act_on_failed_jobs and the
  // callbacks fall inside this span.
  const auto entered = span.enter();
  return act_on_failed_jobs(
      plane, filters, headers,
      [&](db::Connection& tx, const auto& filter) {
        // The time is read when the callback runs, not when the request arrived, so any wait
        // before the action starts is not counted.
        return core::failed_job_actions::retry_all(tx, plane.ctx().table_config, plane.ctx(), filter, db::now_utc());
      },
      [](std::uint64_t count) { TAVRIN_LOG_INFO(kFailedJobActionsTarget, "Retried all {} failed jobs", count); },
      [](std::string_view text) { TAVRIN_LOG_ERROR(kFailedJobActionsTarget, "Failed to retry all jobs: {}", text); });
}

}  // namespace tavrin::control_plane
