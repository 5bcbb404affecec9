// GET "/health": whether the database answers, which process kinds
// heartbeat, the oldest waits and the job counts. Every statement is an index
// probe or a count of an execution table; the jobs table is never read.
#include "control_plane/health.hpp"

#include <chrono>
#include <map>

#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "http/headers.hpp"
#include "tavrin/version.hpp"

namespace tavrin::control_plane {

namespace handlers::health {

namespace {

// For each process kind: whether its newest heartbeat is within the threshold, and that
// heartbeat's age in seconds.
struct KindState {
  bool alive;
  std::int64_t age;
};

// The age of the oldest row in seconds, with millisecond precision: 1500 ms gives 1.5. It is 0
// when there is no oldest time.
double latency_seconds(const std::optional<db::Timestamp>& oldest, db::Timestamp now) {
  if (!oldest) return 0.0;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *oldest).count()) / 1000.0;
}

}  // namespace

nlohmann::json health_document(const HealthFigures& figures, db::Timestamp now, Duration alive_threshold) {
  const auto threshold = static_cast<std::int64_t>(alive_threshold.secs);
  std::map<std::string, KindState> kinds;
  for (const auto& heartbeat : figures.heartbeats) {
    // A heartbeat stamped after `now` gives a negative age, which still counts as alive.
    const std::int64_t age = std::chrono::duration_cast<std::chrono::seconds>(now - heartbeat.last_heartbeat_at).count();
    // Kinds are compared in lower case, so "Worker" and "worker" count as one kind.
    const std::string kind = http::lowercase_ascii(heartbeat.kind);
    const auto known = kinds.find(kind);
    // Only the youngest heartbeat of each kind is kept, so one live process is enough to keep its
    // kind alive.
    if (known != kinds.end() && known->second.age <= age) continue;
    // Alive includes the threshold itself: with a 60 s threshold, an age of 60 is alive and 61 is
    // not.
    kinds[kind] = {age <= threshold, age};
  }

  bool every_kind_alive = true;
  bool worker_alive = false;
  nlohmann::json processes = nlohmann::json::object();
  for (const auto& [kind, state] : kinds) {
    if (kind == "worker" && state.alive) worker_alive = true;
    if (!state.alive) every_kind_alive = false;
    processes[kind] = {{"alive", state.alive}, {"last_heartbeat_seconds_ago", state.age}};
  }
  // With no worker rows at all the status can still be healthy; only worker rows that are all
  // stale make it unavailable.
  const bool unavailable = kinds.empty() || (kinds.contains("worker") && !worker_alive);
  const char* status = unavailable ? "unavailable" : every_kind_alive ? "healthy" : "degraded";

  return {{"jobs",
           {{"blocked", figures.jobs.blocked},
            {"failed", figures.jobs.failed},
            {"in_progress", figures.jobs.in_progress},
            {"ready", figures.jobs.ready},
            {"scheduled", figures.jobs.scheduled}}},
          {"latency",
           {{"pending_seconds", latency_seconds(figures.oldest_ready, now)},
            {"processing_seconds", latency_seconds(figures.oldest_claimed, now)}}},
          {"processes", std::move(processes)},
          {"status", status},
          {"version", kVersion}};
}

}  // namespace handlers::health

http::Response health(const ControlPlane& plane) {
  namespace statements = query_builder::dashboard_overview;
  const query_builder::TableConfig& tables = plane.ctx().table_config;
  db::PooledConnection conn;
  try {
    // The probe uses the health pool's connection. Failing to get it, or to answer SELECT 1, gives
    // 503 with the error text.
    conn = plane.ctx().health_db()->acquire();
    conn->query("SELECT 1");
  } catch (const db::DbError& error) {
    return http::Response::text(503, error.what());
  }
  try {
    handlers::health::HealthFigures figures;
    figures.heartbeats = statements::latest_heartbeat_by_kind(*conn, tables);
    // Ages and latencies are measured from this one instant, which is taken after the heartbeats
    // were read.
    const db::Timestamp now = db::now_utc();
    figures.oldest_ready = statements::oldest_created_at(*conn, tables.ready_executions);
    figures.oldest_claimed = statements::oldest_created_at(*conn, tables.claimed_executions);
    figures.jobs.ready = statements::count_rows(*conn, tables.ready_executions);
    figures.jobs.in_progress = statements::count_rows(*conn, tables.claimed_executions);
    figures.jobs.scheduled = statements::count_rows(*conn, tables.scheduled_executions);
    figures.jobs.blocked = statements::count_rows(*conn, tables.blocked_executions);
    figures.jobs.failed = statements::count_rows(*conn, tables.failed_executions);
    http::Response response;
    response.headers.add("Content-Type", "application/json");
    response.body =
        handlers::health::health_document(figures, now, plane.ctx().settings.process_alive_threshold).dump();
    return response;
  } catch (const db::DbError& error) {
    // A database failure after the probe has succeeded is reported as 500, not 503.
    return http::Response::text(500, error.what());
  }
}

}  // namespace tavrin::control_plane
