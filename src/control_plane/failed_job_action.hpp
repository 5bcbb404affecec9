// What the failed-job actions share: their log target, their fallback and
// the two ways they change rows, one failed job by its job id or all that
// match the list's filters, through the same operations as the Python
// administration methods.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "control_plane/control_plane.hpp"
#include "control_plane/job_action.hpp"
#include "control_plane/models.hpp"
#include "http/headers.hpp"
#include "http/response.hpp"
#include "query_builder/failed_executions.hpp"

namespace tavrin::control_plane {

inline constexpr const char* kFailedJobActionsTarget = "tavrin::control_plane::handlers::failed_jobs";

// True when the job's failed row was there and changed.
using FailedRowChange = std::function<bool(db::Connection&)>;
using FailedRowsChange =
    std::function<std::uint64_t(db::Connection&, const query_builder::failed_executions::Filter&)>;

// The change for the job `id`; 404 when its failed row is gone.
http::Response act_on_failed_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id,
                                 const FailedRowChange& change, const std::function<void()>& succeeded,
                                 const LogText& failed);
// The change for every failed row the filters match (400 for a bad time
// bound), back to the list without its page number.
http::Response act_on_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                  const http::Headers& headers, const FailedRowsChange& change,
                                  const std::function<void(std::uint64_t)>& succeeded, const LogText& failed);

}  // namespace tavrin::control_plane
