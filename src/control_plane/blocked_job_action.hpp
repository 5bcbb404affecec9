// What the blocked-job actions share: their log target and fallback, and the
// change of one blocked row by its own id, through the same changes as the
// Python administration methods: an unblocked job gets its ready row, and a
// row a concurrency release took first is gone (404).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "control_plane/control_plane.hpp"
#include "control_plane/job_action.hpp"
#include "http/headers.hpp"
#include "http/response.hpp"

namespace tavrin::control_plane {

inline constexpr const char* kBlockedJobActionsTarget = "tavrin::control_plane::handlers::blocked_jobs";
inline constexpr std::string_view kBlockedJobsFallback = "/blocked-jobs";

void log_blocked_action_connection_failure(std::string_view text);

// `change` gives the job id of the blocked row it acted on, none when the row
// is gone (404).
http::Response act_on_blocked_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id,
                                  const std::function<std::optional<std::int64_t>(db::Connection&)>& change,
                                  const std::function<void(std::int64_t)>& succeeded, const LogText& failed);

}  // namespace tavrin::control_plane
