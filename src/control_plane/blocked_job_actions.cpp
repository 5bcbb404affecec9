// Unblock and cancel of blocked jobs from the dashboard, one by the blocked
// row's own id or all that match the list's filters, through the same
// changes as the Python administration methods: an unblocked job gets its
// ready row, and a row a concurrency release took first is gone (404).
#include <fmt/format.h>

#include "admin/waiting_jobs.hpp"
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/job_action.hpp"
#include "control_plane/models.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

namespace {

constexpr const char* kBlockedJobActionsTarget = "tavrin::control_plane::handlers::blocked_jobs";
constexpr std::string_view kBlockedJobsFallback = "/blocked-jobs";

void log_blocked_action_connection_failure(std::string_view text) {
  TAVRIN_LOG_ERROR(kBlockedJobActionsTarget, "Failed to get db connection: {}", text);
}

// The job id of the blocked row `id` that `change` acted on; a missing row
// fails the transaction so it rolls back.
std::int64_t taken_blocked_row(const std::optional<std::int64_t>& job_id, std::int64_t id) {
  // An absent id throws ItemGone inside the transaction, so the change rolls back and the action
  // ends as gone (404).
  if (!job_id) throw ItemGone(fmt::format("Blocked execution with ID {} not found", id));
  return *job_id;
}

http::Response act_on_blocked_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id,
                                  const std::function<std::optional<std::int64_t>(db::Connection&)>& change,
                                  const std::function<void(std::int64_t)>& succeeded, const LogText& failed) {
  // Written by the change lambda and read later by the succeeded lambda; both capture it by
  // reference.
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

}  // namespace

http::Response unblock_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id) {
  // The span records the headers, the row id and the route pattern. The entered guard lasts until
  // return, so the whole action logs inside it.
  const auto span =
      TAVRIN_SPAN(Info, kBlockedJobActionsTarget, "unblock_job",
                  ("headers", headers_debug_text(headers), "id", id, "path", "/blocked-jobs/:id/unblock"));
  const auto entered = span.enter();
  return act_on_blocked_job(
      plane, headers, id,
      [&](db::Connection& tx) {
        // Addresses the blocked row by its own id (IdKind::Row), not by job id. The current time
        // is passed along for the unblock.
        return admin::unblock_row(tx, plane.ctx().table_config, {admin::IdKind::Row, id}, db::now_utc());
      },
      [id](std::int64_t) { TAVRIN_LOG_INFO(kBlockedJobActionsTarget, "Unblocked job ID: {}", id); },
      [id](std::string_view text) { TAVRIN_LOG_ERROR(kBlockedJobActionsTarget, "Failed to unblock job {}: {}", id, text); });
}

http::Response cancel_blocked_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id) {
  const auto span = TAVRIN_SPAN(Info, kBlockedJobActionsTarget, "cancel_blocked_job",
                                ("headers", headers_debug_text(headers), "id", id, "path", "/blocked-jobs/:id/cancel"));
  const auto entered = span.enter();
  // Same path as unblock, but the change cancels the blocked row instead of releasing it.
  return act_on_blocked_job(
      plane, headers, id,
      [&](db::Connection& tx) { return admin::cancel_blocked_row(tx, plane.ctx().table_config, {admin::IdKind::Row, id}); },
      [id](std::int64_t job_id) {
        // Logs both the blocked row id and the job id returned by the change.
        TAVRIN_LOG_INFO(kBlockedJobActionsTarget, "Cancelled blocked job ID: {}, job ID: {}", id, job_id);
      },
      [id](std::string_view text) {
        TAVRIN_LOG_ERROR(kBlockedJobActionsTarget, "Failed to cancel blocked job {}: {}", id, text);
      });
}

// Acts on every blocked row matching the list's class and queue filters. No per-row gone handler
// is given here.
http::Response unblock_all_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                const http::Headers& headers) {
  const auto span = TAVRIN_SPAN(Info, kBlockedJobActionsTarget, "unblock_all_jobs",
                                ("pagination", filters.debug_text(), "headers", headers_debug_text(headers), "path",
                                 "/blocked-jobs/all/unblock"));
  const auto entered = span.enter();
  // Filled by unblock_matching inside the transaction and reported by the success log.
  std::uint64_t count = 0;
  const ActionEnd end = run_job_action(
      plane, headers,
      {.fallback = kBlockedJobsFallback,
       .strip_page = true,
       .change =
           [&](db::Connection& tx) {
             // Only the class and queue filters reach the change; the pagination fields of filters
             // do not select rows.
             count = admin::unblock_matching(tx, plane.ctx(), filters.class_name, filters.queue_name, db::now_utc());
           },
       .succeeded = [&] { TAVRIN_LOG_INFO(kBlockedJobActionsTarget, "Unblocked all {} blocked jobs", count); },
       .connection_failed = log_blocked_action_connection_failure,
       .failed =
           [](std::string_view text) {
             TAVRIN_LOG_ERROR(kBlockedJobActionsTarget, "Failed to unblock all jobs: {}", text);
           }});
  // answer_action turns the action's end into the redirect or error response.
  return answer_action(end);
}

}  // namespace tavrin::control_plane
