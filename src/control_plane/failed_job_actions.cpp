// Retry and discard of failed jobs from the dashboard, one by job id or all
// that match the list's filters, through the same operations as the Python
// administration methods.
#include <fmt/format.h>

#include "admin/failed_jobs.hpp"
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/job_action.hpp"
#include "control_plane/models.hpp"
#include "control_plane/time_bounds.hpp"
#include "core/failed_job_actions.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

namespace {

// Log and span target shared by all four handlers and by their callbacks.
constexpr const char* kFailedJobActionsTarget = "tavrin::control_plane::handlers::failed_jobs";
// Redirect target for when the Referer names no page of this host to go back to.
constexpr std::string_view kFailedJobsFallback = "/failed-jobs";

using RowChange = std::function<bool(db::Connection&)>;
using BulkChange = std::function<std::uint64_t(db::Connection&, const query_builder::failed_executions::Filter&)>;

// Runs one job's change in its own transaction. A false return means the job has no failed row, so
// ItemGone is thrown. That makes the answer 404 and is logged at info level, not through `failed`.
http::Response act_on_failed_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id,
                                 const RowChange& change, const std::function<void()>& succeeded,
                                 const LogText& failed) {
  const ActionEnd end = run_job_action(
      plane, headers,
      {.fallback = kFailedJobsFallback,
       .change =
           [&](db::Connection& tx) {
             if (!change(tx)) throw ItemGone(fmt::format("Failed execution for job {} not found", id));
           },
       .succeeded = succeeded,
       .gone =
           [id](std::string_view text) {
             TAVRIN_LOG_INFO(kFailedJobActionsTarget, "Failed job {} already gone: {}", id, text);
           },
       .failed = failed});
  return answer_action(end);
}

// A bad time bound ends with 400 before any transaction. Otherwise the filter is built from the
// list's query and the change's row count goes to `succeeded`. `strip_page` sends the operator
// back to the list without its page number.
http::Response act_on_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                  const http::Headers& headers, const BulkChange& change,
                                  const std::function<void(std::uint64_t)>& succeeded, const LogText& failed) {
  const auto bounds = parse_time_bounds(filters);
  if (const auto* error = std::get_if<std::string>(&bounds)) return http::Response::text(400, *error);
  const query_builder::failed_executions::Filter filter{
      .class_name = filters.class_name,
      .queue_name = filters.queue_name,
      .created_since = std::get<TimeBounds>(bounds).since,
      .created_until = std::get<TimeBounds>(bounds).until,
      .error_pattern = filters.error_like,
  };
  // Set by the change inside the transaction and read afterwards by the success lambda, so both
  // capture it by reference.
  std::uint64_t count = 0;
  const ActionEnd end = run_job_action(plane, headers,
                        {.fallback = kFailedJobsFallback,
                         .strip_page = true,
                         .change = [&](db::Connection& tx) { count = change(tx, filter); },
                         .succeeded = [&] { succeeded(count); },
                         .failed = failed});
  return answer_action(end);
}

}  // namespace

// The id is the job's id, not the failed execution's. retry_failed_row also receives the whole
// context, and its false result becomes a 404.
http::Response retry_failed_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id) {
  const auto span = TAVRIN_SPAN(Info, kFailedJobActionsTarget, "retry_failed_job",
                                ("headers", headers_debug_text(headers), "id", id, "path", "/failed-jobs/:id/retry"));
  // Kept as a named local so it lives until the handler returns, covering the change and its log
  // lines.
  const auto entered = span.enter();
  return act_on_failed_job(
      plane, headers, id,
      [&](db::Connection& tx) { return admin::retry_failed_row(tx, plane.ctx(), id, db::now_utc()); },
      [id] { TAVRIN_LOG_INFO(kFailedJobActionsTarget, "Retried failed job {}", id); },
      [id](std::string_view text) { TAVRIN_LOG_ERROR(kFailedJobActionsTarget, "Failed to retry job {}: {}", id, text); });
}

// Discarding one row needs only the table config, not the whole context.
http::Response delete_failed_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id) {
  const auto span = TAVRIN_SPAN(Info, kFailedJobActionsTarget, "delete_failed_job",
                                ("headers", headers_debug_text(headers), "id", id, "path", "/failed-jobs/:id/delete"));
  const auto entered = span.enter();
  // The time is read inside the transaction lambda, so it is taken when the change runs, not when
  // the handler started.
  return act_on_failed_job(
      plane, headers, id,
      [&](db::Connection& tx) { return admin::discard_failed_row(tx, plane.ctx().table_config, id, db::now_utc()); },
      [id] { TAVRIN_LOG_INFO(kFailedJobActionsTarget, "Deleted failed job {}", id); },
      [id](std::string_view text) { TAVRIN_LOG_ERROR(kFailedJobActionsTarget, "Failed to delete job {}: {}", id, text); });
}

// Retries every failed row that matches the list's filters, including the time bounds and the
// error pattern. The log line reports the count the change returned.
http::Response retry_all_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                                   const http::Headers& headers) {
  const auto span = TAVRIN_SPAN(Info, kFailedJobActionsTarget, "retry_all_failed_jobs",
                                ("pagination", filters.debug_text(), "headers", headers_debug_text(headers), "path",
                                 "/failed-jobs/all/retry"));
  const auto entered = span.enter();
  return act_on_failed_jobs(
      plane, filters, headers,
      [&](db::Connection& tx, const auto& filter) {
        return core::failed_job_actions::retry_all(tx, plane.ctx().table_config, plane.ctx(), filter, db::now_utc());
      },
      [](std::uint64_t count) { TAVRIN_LOG_INFO(kFailedJobActionsTarget, "Retried all {} failed jobs", count); },
      [](std::string_view text) { TAVRIN_LOG_ERROR(kFailedJobActionsTarget, "Failed to retry all jobs: {}", text); });
}

// Same flow as the bulk retry, with the matching rows discarded instead; a bad time bound still
// ends with 400.
http::Response discard_all_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                                     const http::Headers& headers) {
  const auto span = TAVRIN_SPAN(Info, kFailedJobActionsTarget, "discard_all_failed_jobs",
                                ("pagination", filters.debug_text(), "headers", headers_debug_text(headers), "path",
                                 "/failed-jobs/all/delete"));
  const auto entered = span.enter();
  return act_on_failed_jobs(
      plane, filters, headers,
      [&](db::Connection& tx, const auto& filter) {
        // Unlike retry_all, discard_all is given only the table config and not the full context.
        return core::failed_job_actions::discard_all(tx, plane.ctx().table_config, filter, db::now_utc());
      },
      [](std::uint64_t count) { TAVRIN_LOG_INFO(kFailedJobActionsTarget, "Discarded all {} failed jobs", count); },
      [](std::string_view text) { TAVRIN_LOG_ERROR(kFailedJobActionsTarget, "Failed to discard all jobs: {}", text); });
}

}  // namespace tavrin::control_plane
