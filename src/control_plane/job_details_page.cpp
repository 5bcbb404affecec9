// GET /jobs/:id: one job, where it stands, and its failures.
#include <fmt/format.h>

#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"
#include "query_builder/job_details.hpp"
#include "query_builder/processes.hpp"

namespace tavrin::control_plane {
namespace {

struct JobDetailsPage {
  // The log target that page_log uses for this page's events inside serve_page.
  static constexpr const char* target = "tavrin::control_plane::handlers::job_details";
};

std::string seconds_text(db::Timestamp later, db::Timestamp earlier) {
  // Whole seconds between the two times: two times 90.7 s apart give "90 seconds".
  return fmt::format("{} seconds", list_page::whole_seconds(later, earlier));
}

// The navigation entry the page belongs to.
std::string_view active_page_of(std::string_view status) {
  if (status == "failed") return "failed-jobs";
  if (status == "blocked") return "blocked-jobs";
  if (status == "finished") return "finished-jobs";
  if (status == "scheduled") return "scheduled-jobs";
  if (status == "processing") return "in-progress-jobs";
  // Any other status, including one with no list of its own, marks the queues entry.
  return "queues";
}

// "name (host)" of the process holding the claim; its id alone when the
// process cannot be read, nothing when its row is gone.
std::optional<std::string> worker_of(db::Connection& conn, const query_builder::TableConfig& tables,
                                     std::int64_t process_id) {
  try {
    const auto process = query_builder::processes::find_by_id(conn, tables, process_id);
    if (!process) return std::nullopt;
    // A process with no hostname reads as e.g. "worker-1 (unknown)".
    return fmt::format("{} ({})", process->name, process->hostname.value_or("unknown"));
  } catch (const db::DbError&) {
    // A database error while reading the process falls back to the bare id instead of failing the
    // whole page.
    return std::to_string(process_id);
  }
}

// The job's "exception_executions" counters when there are any.
std::optional<nlohmann::json> exception_counters(const std::string& arguments) {
  // Parsing without exceptions: invalid JSON yields a discarded value, which is not an object, so
  // bad arguments give no counters.
  const auto document = nlohmann::json::parse(arguments, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find("exception_executions");
  // An entry that is absent, not an object, or empty gives none, so the template gets the key only
  // when there are counters.
  if (found == document.end() || !found->is_object() || found->empty()) return std::nullopt;
  return std::optional<nlohmann::json>(std::in_place, *found);
}

}  // namespace

http::Response job_details(const ControlPlane& plane, std::int64_t id) {
  // serve_page runs this on a connection and renders job-details.html from the returned context; a
  // returned Response is the answer itself.
  return serve_page(plane, page_log<JobDetailsPage>, "job-details.html", [&](db::Connection& conn) -> PageRead {
    const auto& tables = plane.ctx().table_config;
    const auto state = query_builder::job_details::find_job_state(conn, tables, id);
    // An unknown id answers 404 before the failure history is read.
    if (!state) return http::Response::text(404, fmt::format("Job with ID {} not found", id));
    const auto failures = query_builder::job_details::failure_history(conn, tables, id);

    models::JobDetailsInfo job;
    job.id = state->id;
    job.queue_name = state->queue_name;
    job.class_name = state->class_name;
    job.priority = state->priority;
    job.status = state->status;
    job.created_at = ControlPlane::format_naive_datetime(state->created_at);
    job.finished_at = ControlPlane::format_optional_datetime(state->finished_at);
    if (state->finished_at) job.runtime = seconds_text(*state->finished_at, state->created_at);
    // Missing arguments parse as an empty object.
    job.arguments = ControlPlane::parse_arguments(state->arguments.value_or("{}"));
    for (const auto& failure : failures) {
      // Attempts are numbered from 1 in the order failure_history returned them.
      job.execution_history.push_back({static_cast<std::int32_t>(job.execution_history.size() + 1),
                                       ControlPlane::format_naive_datetime(failure.created_at), "failed",
                                       failure.error});
    }
    // The last failure in that order is taken as the job's error.
    if (!failures.empty()) job.error = failures.back().error;

    // One instant for every branch, so waiting time, countdown and runtime all measure against the
    // same now.
    const db::Timestamp now = db::now_utc();
    // A failed job with no failure rows gets no execution id and no failure time.
    if (job.status == "failed" && !failures.empty()) {
      job.execution_id = failures.back().id;
      job.failed_at = ControlPlane::format_naive_datetime(failures.back().created_at);
    } else if (job.status == "blocked") {
      job.execution_id = state->blocked_id;
      job.concurrency_key = state->concurrency_key;
      job.expires_at = ControlPlane::format_optional_datetime(state->expires_at);
      if (state->expires_at) job.waiting_time = seconds_text(now, state->created_at);
    } else if (job.status == "scheduled") {
      job.execution_id = state->scheduled_id;
      job.scheduled_at = ControlPlane::format_optional_datetime(state->scheduled_at);
      if (state->scheduled_at) job.scheduled_in = list_page::time_until(*state->scheduled_at, now);
    } else if (job.status == "processing") {
      job.execution_id = state->claimed_id;
      if (state->process_id) job.worker_id = worker_of(conn, tables, *state->process_id);
      job.started_at = ControlPlane::format_optional_datetime(state->claimed_at);
      // This overwrites any runtime set from finished_at above.
      if (state->claimed_at) job.runtime = seconds_text(now, *state->claimed_at);
    }
    ControlPlane::parse_error_fields(job);

    nlohmann::json context = {{"job", job}, {"active_page", active_page_of(job.status)}};
    // This reads job.arguments, the text parse_arguments produced, not the raw column.
    if (auto counters = exception_counters(job.arguments)) context["exception_executions"] = std::move(*counters);
    return context;
  });
}

}  // namespace tavrin::control_plane
