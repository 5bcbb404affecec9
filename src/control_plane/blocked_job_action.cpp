/*
 * Runs one action on a blocked row for the dashboard handlers. act_on_blocked_job gives
 * run_job_action a change that stores the job id returned by the caller's change, or throws
 * ItemGone when there is none. It also supplies fixed logging for connection failures and gone
 * rows. The caller supplies the change, the success log and the failure log.
 */
#include "control_plane/blocked_job_action.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace tavrin::control_plane {

namespace {

// The job id of the blocked row `id` that `change` acted on; a missing row
// fails the transaction so it rolls back.
std::int64_t taken_blocked_row(const std::optional<std::int64_t>& job_id, std::int64_t id) {
  // Throwing inside the transaction makes run_job_action end it as gone, which produces the 404
  // answer.
  if (!job_id) throw ItemGone(fmt::format("Blocked execution with ID {} not found", id));
  return *job_id;
}

}  // namespace

void log_blocked_action_connection_failure(std::string_view text) {
  TAVRIN_LOG_ERROR(kBlockedJobActionsTarget, "Failed to get db connection: {}", text);
}

http::Response act_on_blocked_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id,
                                  const std::function<std::optional<std::int64_t>(db::Connection&)>& change,
                                  const std::function<void(std::int64_t)>& succeeded, const LogText& failed) {
  // Set by the change lambda inside the transaction and read by the succeeded lambda afterwards,
  // so success reports the id that the change found.
  std::int64_t job_id = 0;
  const ActionEnd end = run_job_action(
      plane, headers,
      {.fallback = kBlockedJobsFallback,
       .change = [&](db::Connection& tx) { job_id = taken_blocked_row(change(tx), id); },
       .succeeded = [&] { succeeded(job_id); },
       .connection_failed = log_blocked_action_connection_failure,
       .gone =
           [id](std::string_view text) {
             TAVRIN_LOG_INFO(kBlockedJobActionsTarget, "Blocked job {} already gone: {}", id, text);
           },
       .failed = failed});
  return answer_action(end);
}

}  // namespace tavrin::control_plane
