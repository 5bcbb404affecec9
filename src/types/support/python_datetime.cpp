/*
 * Converts job times to naive Python datetimes and epoch seconds back to times. naive_datetime
 * floors the time to a whole day and splits it into a civil date and a time of day. The range
 * check and timestamp_from_epoch_seconds both use the same bounds, the years 1 to 9999.
 */
#include "types/support/python_datetime.hpp"

#include <chrono>
#include <cmath>

#include "types/support/datetime_api.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// 0001-01-01T00:00:00 and 9999-12-31T23:59:59.
constexpr std::int64_t kFirstSecond = -62135596800;
constexpr std::int64_t kLastSecond = 253402300799;

}  // namespace

py::object naive_datetime(db::Timestamp time) {
  using namespace std::chrono;
  // Flooring rather than truncating keeps the time of day non-negative before 1970: one
  // microsecond before the epoch lands on 1969-12-31 at 23:59:59.999999.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> clock{time - day};
  return new_naive_datetime(
      static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
      static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
      static_cast<int>(clock.subseconds().count()));
}

bool fits_python_datetime(db::Timestamp time) {
  // Flooring to whole seconds lets 9999-12-31T23:59:59.5 still pass, since its second equals
  // kLastSecond.
  const auto second = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  return second >= kFirstSecond && second <= kLastSecond;
}

std::optional<db::Timestamp> timestamp_from_epoch_seconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  // Floor, so the fraction is never negative (before 1970 too).
  const double whole = std::floor(seconds);
  // The bounds are checked on the double, before the cast to int64, so a value like 1e300 never
  // overflows the cast.
  if (whole < static_cast<double>(kFirstSecond) || whole > static_cast<double>(kLastSecond)) return std::nullopt;
  const double fraction = seconds - whole;
  // Rounded, not truncated: a timestamp() of .678 is .67799997 as a double.
  const auto micros = std::llround(fraction * 1e6);
  return db::Timestamp(std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::microseconds(micros));
}

}  // namespace tavrin::types
