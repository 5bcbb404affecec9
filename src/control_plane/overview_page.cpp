// GET "/": the dashboard's home page, computed from the job tables on every
// request.
#include <algorithm>
#include <chrono>

#include <fmt/ranges.h>

#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/overview.hpp"
#include "control_plane/page.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "logging/log.hpp"
#include "query_builder/dashboard_overview.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/pauses.hpp"
#include "transitions/reap_process.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::control_plane {

namespace handlers::overview {

namespace {

namespace statements = query_builder::dashboard_overview;

// kJobTypes is the count handed to created_window, whose top_classes feed the job-type chart.
// kRecentFailures is the count handed to recent_failures for the failures table.
constexpr std::uint64_t kJobTypes = 7;
constexpr std::uint64_t kRecentFailures = 10;

// The JSON text of a chart series; "[]" when it cannot be written.
std::string json_text(const nlohmann::json& values) {
  // dump throws on a string that is not valid UTF-8, such as a class name used as a label. In that
  // case the chart gets an empty series instead of the whole page failing.
  try {
    return values.dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

// Computes the relative change from previous to current. Going from 120 to 150 gives 0.25, shown
// as 25; going from 150 to 120 gives -20. Every caller here checks that previous is nonzero before
// calling.
std::int32_t change(double current, double previous) { return percent((current - previous) / previous); }

nlohmann::json chart(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t hours,
                     db::Timestamp now) {
  nlohmann::json labels = nlohmann::json::array();
  nlohmann::json counts = nlohmann::json::array();
  // Each bucket issues its own count statement. A 24-hour window runs 24 statements; a 720-hour
  // window, with daily buckets, runs 30.
  for (const ChartBucket& bucket : chart_buckets(hours, now)) {
    std::uint64_t count = 0;
    try {
      count = static_cast<std::uint64_t>(query_builder::jobs::count_finished_in_range(conn, tables, bucket.start, bucket.end));
    } catch (const db::DbError&) {
      // A bucket that cannot be counted shows 0; the page still renders.
    }
    labels.push_back(bucket.label);
    counts.push_back(count);
  }
  // Every bucket pushes to both arrays, including buckets whose count failed, so labels and counts
  // stay aligned by index.
  return {{"labels", std::move(labels)}, {"counts", std::move(counts)}};
}

nlohmann::json queue_stats(db::Connection& conn, const query_builder::TableConfig& tables,
                           const std::vector<statements::QueueFigures>& figures) {
  const std::vector<std::string> paused = query_builder::pauses::find_all_queue_names(conn, tables);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& queue : figures) {
    // A queue counts as paused when its name appears among the paused names, which are read once
    // for all queues.
    const bool is_paused = std::find(paused.begin(), paused.end(), queue.queue_name) != paused.end();
    out.push_back({{"name", queue.queue_name},
                   {"jobs_processed", queue.jobs_processed},
                   {"avg_duration", queue.avg_duration ? overview_duration_text(*queue.avg_duration) : "N/A"},
                   {"failed_rate", queue.total_jobs > 0 ? percent(static_cast<double>(queue.failed_jobs) /
                                                                  static_cast<double>(queue.total_jobs))
                                                        : 0},
                   {"status", is_paused ? "paused" : "active"}});
  }
  return out;
}

nlohmann::json recent_failed_jobs(db::Connection& conn, const query_builder::TableConfig& tables,
                                  db::Timestamp after) {
  nlohmann::json out = nlohmann::json::array();
  // Lists only failures after the window start, at most kRecentFailures of them. A missing
  // failed_at is shown as "N/A".
  for (const auto& failure : statements::recent_failures(conn, tables, after, kRecentFailures)) {
    out.push_back({{"id", failure.job_id},
                   {"class_name", failure.class_name},
                   {"queue_name", failure.queue_name},
                   {"failed_at", ControlPlane::format_optional_datetime(failure.failed_at).value_or("N/A")},
                   {"error", failure.error}});
  }
  return out;
}

}  // namespace

nlohmann::json overview_context(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t hours,
                                db::Timestamp now, Duration alive_threshold) {
  namespace jobs = query_builder::jobs;
  // Builds two windows of equal length, back to back. With 24 hours and `now` at noon, the current
  // window covers the last 24 hours and the previous window the 24 hours before that. Each
  // "_change" figure compares the same measure across the two windows.
  const db::Timestamp current_start = now - std::chrono::hours(hours);
  const db::Timestamp previous_start = current_start - std::chrono::hours(hours);

  const statements::FinishedWindow current = statements::finished_window(conn, tables, current_start, now, true);
  const statements::FinishedWindow before =
      statements::finished_window(conn, tables, previous_start, current_start, false);
  const std::int64_t processed = current.count;
  const std::int64_t processed_before = before.count;
  const std::optional<double> average = current.avg_duration;
  const std::optional<double> average_before = before.avg_duration;

  const std::int64_t live =
      statements::count_live_processes(conn, tables, transitions::stale_cutoff(now, alive_threshold));

  const statements::CreatedWindow window = statements::created_window(conn, tables, current_start, now, kJobTypes);
  const auto failed = query_builder::failed_executions::count_created_in_range(conn, tables, current_start, now);
  const std::int64_t created = window.created;
  const auto failed_before =
      query_builder::failed_executions::count_created_in_range(conn, tables, previous_start, current_start);
  const auto created_before = jobs::count_created_in_range(conn, tables, previous_start, current_start);
  // The rate is failed over created within the same window, and 0 when nothing was created. For
  // example, 5 failed out of 200 created gives 2.5, shown as 3. The previous window's rate is
  // computed the same way.
  const std::int32_t rate = created == 0 ? 0 : percent(static_cast<double>(failed) / static_cast<double>(created));
  const std::int32_t rate_before =
      created_before == 0 ? 0 : percent(static_cast<double>(failed_before) / static_cast<double>(created_before));

  // The chart's count failures are swallowed inside chart(). A failure in any other read above
  // throws out of this function.
  const nlohmann::json series = chart(conn, tables, hours, now);

  nlohmann::json type_labels = nlohmann::json::array();
  nlohmann::json type_counts = nlohmann::json::array();
  for (const auto& type : window.top_classes) {
    type_labels.push_back(type.class_name);
    type_counts.push_back(type.count);
  }

  nlohmann::json context = nlohmann::json::object();
  context["total_jobs_processed"] = static_cast<std::uint64_t>(processed);
  context["jobs_processed_change"] =
      processed_before == 0 ? 0 : change(static_cast<double>(processed), static_cast<double>(processed_before));
  context["avg_job_duration"] = average ? overview_duration_text(*average) : "N/A";
  context["avg_duration_change"] =
      (average && average_before && *average_before > 0) ? change(*average, *average_before) : 0;
  context["active_workers"] = static_cast<std::uint64_t>(live);
  // No process count is kept for the previous window, so this change is always 0.
  context["active_workers_change"] = 0;
  context["failed_jobs_rate"] = rate;
  // Saturating like every other figure instead of overflowing 32 bits.
  context["failed_rate_change"] = percent((static_cast<double>(rate) - static_cast<double>(rate_before)) / 100);
  // The chart series and the job-type series reach the template as JSON text, not as JSON arrays.
  context["time_labels"] = json_text(series["labels"]);
  context["jobs_processed_data"] = json_text(series["counts"]);
  context["job_types_labels"] = json_text(type_labels);
  context["job_types_data"] = json_text(type_counts);
  context["queue_stats"] = queue_stats(conn, tables, window.queues);
  // Shows failures since the start of the current window, not the previous one.
  context["recent_failed_jobs"] = recent_failed_jobs(conn, tables, current_start);
  context["active_page"] = "overview";
  return context;
}

}  // namespace handlers::overview

namespace {
struct OverviewPage {
  static constexpr const char* target = "tavrin::control_plane::handlers::overview";
};
}  // namespace

// The span records the raw query parameters. "hours" is parsed inside the read, so a bad value
// falls back to 24 instead of failing the request. `now` is taken after the connection has been
// acquired.
http::Response overview(const ControlPlane& plane, const http::Request& request) {
  auto span = TAVRIN_SPAN(Info, OverviewPage::target, "overview",
                          ("params", fmt::format("{}", request.query_params), "path", "/"));
  const auto entered = span.enter();
  return serve_page(plane, page_log<OverviewPage>, "overview.html", [&](db::Connection& conn) -> PageRead {
    const std::int64_t hours = handlers::overview::normalize_overview_hours(request.query_param("hours"));
    return handlers::overview::overview_context(conn, plane.ctx().table_config, hours, db::now_utc(),
                                                plane.ctx().settings.process_alive_threshold);
  });
}

}  // namespace tavrin::control_plane
