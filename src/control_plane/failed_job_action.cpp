/*
 * Runs the failed-job row changes through run_job_action and turns how each ends into the HTTP
 * answer with answer_action. The single-job action turns a false result from its change into
 * ItemGone. run_job_action reports that through the gone callback, which logs at info level rather
 * than through `failed`. The bulk action first turns the list's filters into a failed-executions
 * filter. It then carries the changed-row count out of the transaction into the success callback.
 */
#include "control_plane/failed_job_action.hpp"

#include <fmt/format.h>

#include "control_plane/time_bounds.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

namespace {

// Where the redirect goes when the request names no page of this host to return to.
constexpr std::string_view kFailedJobsFallback = "/failed-jobs";

}  // namespace

http::Response act_on_failed_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id,
                                 const FailedRowChange& change, const std::function<void()>& succeeded,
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

http::Response act_on_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                  const http::Headers& headers, const FailedRowsChange& change,
                                  const std::function<void(std::uint64_t)>& succeeded, const LogText& failed) {
  const auto bounds = parse_time_bounds(filters);
  // parse_time_bounds gives either the bounds or an error text; the text goes back as a 400 before
  // any transaction runs.
  if (const auto* error = std::get_if<std::string>(&bounds)) return http::Response::text(400, *error);
  const query_builder::failed_executions::Filter filter{
      .class_name = filters.class_name,
      .queue_name = filters.queue_name,
      .created_since = std::get<TimeBounds>(bounds).since,
      .created_until = std::get<TimeBounds>(bounds).until,
      .error_pattern = filters.error_like,
  };
  // Filled by the change inside the transaction, then handed to the success callback, so both
  // lambdas share it by reference.
  std::uint64_t count = 0;
  const ActionEnd end = run_job_action(plane, headers,
                                       {.fallback = kFailedJobsFallback,
                                        .strip_page = true,
                                        .change = [&](db::Connection& tx) { count = change(tx, filter); },
                                        .succeeded = [&] { succeeded(count); },
                                        .failed = failed});
  return answer_action(end);
}

}  // namespace tavrin::control_plane
