#include "admin/timestamps.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "error/error.hpp"
#include "utils/float_text.hpp"

namespace tavrin::admin {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Whole seconds from the epoch to the first and the last second of the years
// -262143 and 262142.
constexpr double kEarliestSecond = -8'334'601'228'800.0;
constexpr double kLatestSecond = 8'210'266'876'799.0;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

[[noreturn]] void refuse(std::string text) { throw TavrinError::invalid_argument(std::move(text)); }

// None when the value names no representable date-time.
std::optional<db::Timestamp> from_epoch_seconds(double value) {
  const double whole = std::floor(value);
  if (!(whole >= kEarliestSecond && whole <= kLatestSecond)) return std::nullopt;
  const auto whole_seconds = static_cast<std::int64_t>(whole);
  const auto nanos = static_cast<std::int64_t>((value - whole) * 1e9);
  const db::Timestamp start{seconds(whole_seconds)};
  if (nanos < kNanosPerSecond) return start + microseconds(nanos / 1000);
  // A rest that rounds up to a whole second names the leap second after a
  // minute's last second, which is kept as that second's last microsecond.
  if ((whole_seconds % 60 + 60) % 60 != 59) return std::nullopt;
  return start + microseconds(999'999);
}

db::Timestamp checked(std::string_view name, double value, std::string_view out_of_range_format) {
  if (std::isnan(value)) refuse(fmt::format("{} cannot be NaN", name));
  if (std::isinf(value)) refuse(fmt::format("{} cannot be infinite", name));
  const auto ts = from_epoch_seconds(value);
  if (!ts) refuse(fmt::format(fmt::runtime(out_of_range_format), name, utils::plain_float_text(value)));
  return *ts;
}

}  // namespace

std::optional<db::Timestamp> parse_optional_timestamp(std::string_view name, std::optional<double> seconds_value) {
  if (!seconds_value) return std::nullopt;
  return checked(name, *seconds_value, "{}: timestamp {} is out of range");
}

db::Timestamp cleanup_threshold(std::optional<double> finished_before, Duration clear_after, db::Timestamp now) {
  if (finished_before) return checked("finished_before", *finished_before, "Invalid timestamp: {1} is out of range");
  constexpr std::uint64_t kMaxMillis = std::numeric_limits<std::int64_t>::max();
  const bool fits_millis = clear_after.secs < kMaxMillis / 1000 ||
                           (clear_after.secs == kMaxMillis / 1000 && clear_after.nanos / 1'000'000 <= kMaxMillis % 1000);
  if (!fits_millis) refuse("Invalid clear_finished_jobs_after duration: value out of range");
  // Also past the representable date-times: hundreds of thousands of years.
  const db::Timestamp earliest{seconds(static_cast<std::int64_t>(kEarliestSecond))};
  const auto available = std::chrono::duration_cast<seconds>(now - earliest).count();
  if (clear_after.secs >= static_cast<std::uint64_t>(available))
    refuse("Invalid clear_finished_jobs_after duration: the threshold is before the earliest date-time");
  return now - seconds(static_cast<std::int64_t>(clear_after.secs)) - microseconds(clear_after.nanos / 1000);
}

}  // namespace tavrin::admin
