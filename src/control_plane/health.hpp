// The health report that monitors and load balancers read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/value.hpp"
#include "query_builder/dashboard_overview.hpp"
#include "utils/duration.hpp"

namespace tavrin::control_plane::handlers::health {

struct JobCounts {
  std::int64_t ready = 0;
  std::int64_t in_progress = 0;
  std::int64_t scheduled = 0;
  std::int64_t blocked = 0;
  std::int64_t failed = 0;
};

struct HealthFigures {
  std::vector<query_builder::dashboard_overview::KindHeartbeat> heartbeats;
  std::optional<db::Timestamp> oldest_ready;
  std::optional<db::Timestamp> oldest_claimed;
  JobCounts jobs;
};

// The report's document at `now`: "unavailable" without processes or with
// no live worker among worker rows, else "healthy" when every kind is alive,
// else "degraded".
nlohmann::json health_document(const HealthFigures& figures, db::Timestamp now, Duration alive_threshold);

}  // namespace tavrin::control_plane::handlers::health
