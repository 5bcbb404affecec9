// The pure arithmetic of the overview page.
#include <charconv>
#include <ctime>
#include <cmath>
#include <limits>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "control_plane/overview.hpp"

namespace tavrin::control_plane::handlers::overview {

namespace {

constexpr std::int64_t kDefaultHours = 24;
constexpr std::int64_t kMaxHours = 720;

struct BucketPlan {
  std::int64_t hours;
  const char* label_format;
};

// The bucket size and the label format are chosen by the window length. Up to 24 h gives one-hour
// buckets labelled with the time of day. Up to 168 h gives six-hour buckets that also show month
// and day. Longer windows give daily buckets labelled with the date only. For example, 72 hours
// falls in the six-hour case.
BucketPlan bucket_plan(std::int64_t hours) {
  if (hours <= 24) return {1, "{:%H:%M}"};
  if (hours <= 168) return {6, "{:%m-%d %H:%M}"};
  return {24, "{:%m-%d}"};
}

}  // namespace

// Examples: "+48" gives 48, "-5" is clamped to 1, "1000" is clamped to 720, and "12h" falls back
// to 24.
std::int64_t normalize_overview_hours(std::optional<std::string_view> value) {
  if (!value || value->empty()) return kDefaultHours;
  std::string_view digits = *value;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A second sign is rejected here. Without this check, "+-5" would be rebuilt as "-5", parse, and
  // clamp to 1 instead of falling back to 24.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return kDefaultHours;
  // Parsed with its sign so that the lowest 64-bit value still reads.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t hours = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hours);
  // Trailing text such as "12h", or a value too large for 64 bits, falls back to 24 rather than
  // being clamped.
  if (error != std::errc{} || end != text.data() + text.size()) return kDefaultHours;
  return std::clamp<std::int64_t>(hours, 1, kMaxHours);
}

std::string overview_duration_text(double seconds) {
  if (seconds >= 3600) return fmt::format("{:.1f}h", seconds / 3600);
  if (seconds >= 60) return fmt::format("{:.1f}m", seconds / 60);
  return fmt::format("{:.1f}s", seconds);
}

// std::round rounds halves away from zero: 0.256 becomes 25.6, shown as 26, and 0.025 becomes 2.5,
// shown as 3. NaN, from 0/0, gives 0. An infinite ratio saturates to the 32-bit limit.
std::int32_t percent(double ratio) {
  const double value = std::round(ratio * 100);
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::vector<ChartBucket> chart_buckets(std::int64_t hours, db::Timestamp now) {
  const BucketPlan plan = bucket_plan(hours);
  const std::chrono::hours size(plan.hours);
  // The division truncates. A 100-hour window with six-hour buckets gives 16 buckets, covering
  // only the latest 96 hours.
  const std::int64_t count = hours / plan.hours;
  std::vector<ChartBucket> buckets(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    // Bucket i ends i bucket sizes before `now` and is stored from the back, so index 0 is the
    // oldest. Each label shows the bucket's end. With 24 hours and `now` at 14:30, the last bucket
    // spans 13:30 to 14:30 and is labelled "14:30".
    const db::Timestamp end = now - i * size;
    // Through gmtime: fmt writes a system-clock time in the host's zone, and every other time shown is UTC.
    const std::tm utc = fmt::gmtime(std::chrono::system_clock::to_time_t(end));
    buckets[static_cast<std::size_t>(count - 1 - i)] = {end - size, end,
                                                         fmt::format(fmt::runtime(plan.label_format), utc)};
  }
  return buckets;
}

}  // namespace tavrin::control_plane::handlers::overview
