// The figures of the navigation and the live statistics: five whole-table
// counts and one entry per known queue.
#include "control_plane/control_plane.hpp"
#include "control_plane/queue_rows.hpp"
#include "db/pool.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/processes.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/scheduled_executions.hpp"

namespace tavrin::control_plane {

// Acquires a connection from the dashboard's own pool for callers that do not already hold one.
// The connection is given back when `conn` leaves scope, after the overload below has filled in
// the figures.
void ControlPlane::populate_nav_stats(nlohmann::json& context) const {
  db::PooledConnection conn = ctx_->dashboard_db()->acquire();
  populate_nav_stats(context, *conn);
}

// The five counts are whole-table counts with empty filters. Each figure is written twice: under a
// "nav_" key for the navigation and under a "_count" key for the statistics. Both therefore show
// the same number from a single query.
void ControlPlane::populate_nav_stats(nlohmann::json& context, db::Connection& conn) const {
  const query_builder::TableConfig& tables = ctx_->table_config;
  const std::int64_t scheduled = query_builder::scheduled_executions::count_all(conn, tables);
  const std::int64_t in_progress = query_builder::claimed_executions::count_all(conn, tables, {}, {});
  const std::int64_t failed = query_builder::failed_executions::count_all(conn, tables, {});
  const std::int64_t blocked = query_builder::blocked_executions::count_all(conn, tables, {}, {});
  const std::int64_t processes = query_builder::processes::count_all(conn, tables);

  context["nav_scheduled_jobs"] = scheduled;
  context["nav_in_progress_jobs"] = in_progress;
  context["nav_failed_jobs"] = failed;
  context["nav_blocked_jobs"] = blocked;
  // The process count goes out as unsigned; the other four stay signed.
  context["nav_active_workers"] = static_cast<std::uint64_t>(processes);
  context["failed_jobs_count"] = failed;
  context["in_progress_jobs_count"] = in_progress;
  context["blocked_jobs_count"] = blocked;
  context["scheduled_jobs_count"] = scheduled;

  // The queue entries take their names from the cached filter options, read on this same
  // connection. The per-queue ready counts and the paused names are passed alongside those names
  // to build one entry per known queue.
  const auto ready = query_builder::ready_executions::count_by_queue(conn, tables);
  const std::vector<std::string> paused = query_builder::pauses::find_all_queue_names(conn, tables);
  const std::vector<std::string> known = cached_filter_options(FilterKind::QueueNames, conn);
  context["queue_counts"] = queue_rows(known, ready, paused, ctx_->settings.experimental_queue_concurrency);
}

}  // namespace tavrin::control_plane
