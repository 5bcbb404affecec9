// POST /failed-jobs/all/delete: every failed job the filters match discarded.
#include "control_plane/failed_job_action.hpp"
#include "control_plane/handlers.hpp"
#include "core/failed_job_actions.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

http::Response discard_all_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                       const http::Headers& headers) {
  // The span records the filters' debug text as well as the headers, so a bulk discard can be
  // traced to what it matched.
  const auto span = TAVRIN_SPAN(Info, kFailedJobActionsTarget, "discard_all_failed_jobs",
                                ("pagination", filters.debug_text(), "headers", headers_debug_text(headers), "path",
                                 "/failed-jobs/all/delete"));
  const auto entered = span.enter();
  // The change receives the filter derived from the pagination and passes the current UTC time to
  // discard_all. The success callback logs the count of jobs discarded.
  return act_on_failed_jobs(
      plane, filters, headers,
      [&](db::Connection& tx, const auto& filter) {
        return core::failed_job_actions::discard_all(tx, plane.ctx().table_config, filter, db::now_utc());
      },
      [](std::uint64_t count) { TAVRIN_LOG_INFO(kFailedJobActionsTarget, "Discarded all {} failed jobs", count); },
      [](std::string_view text) { TAVRIN_LOG_ERROR(kFailedJobActionsTarget, "Failed to discard all jobs: {}", text); });
}

}  // namespace tavrin::control_plane
