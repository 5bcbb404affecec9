// The overview page: its window, its figures and its chart.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"
#include "utils/duration.hpp"

namespace tavrin::control_plane::handlers::overview {

// The window length in hours, 1..720: 24 for no value, an empty one or one
// that is not a signed 64-bit decimal number; others clamped.
std::int64_t normalize_overview_hours(std::optional<std::string_view> value);

// "{:.1}h" from an hour, "{:.1}m" from a minute, else "{:.1}s".
std::string overview_duration_text(double seconds);

// A ratio in percent, rounded half away from zero, saturated to 32 bits.
std::int32_t percent(double ratio);

struct ChartBucket {
  db::Timestamp start;
  db::Timestamp end;
  std::string label;
};

// The chart's buckets of the window ending at `now`, oldest first: 1 h up to
// 24 h, 6 h up to 168 h, else 24 h; aligned to `now`.
std::vector<ChartBucket> chart_buckets(std::int64_t hours, db::Timestamp now);

// Every key of the page except those the renderer adds, read at `now`; the
// live processes are those the maintenance would not prune, by
// `alive_threshold`. Throws db::DbError when a statement other than a chart
// count fails.
nlohmann::json overview_context(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t hours,
                                db::Timestamp now, Duration alive_threshold);

}  // namespace tavrin::control_plane::handlers::overview
