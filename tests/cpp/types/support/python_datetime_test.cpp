/*
 * Checks `timestamp_from_epoch_seconds`. It turns a double count of seconds since 1970 into a
 * `db::Timestamp` at microsecond precision. Only years 1 to 9999 are accepted; out-of-range
 * values, NaN and infinity give nullopt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "db/value.hpp"
#include "types/support/python_datetime.hpp"

namespace tavrin::types {
namespace {

struct EpochCase {
  double seconds;
  std::optional<std::string> expected;  // as the jobs tables store it
};

TEST(TimestampFromEpochSeconds, KeepsTheFractionOnBothSidesOf1970) {
  const EpochCase cases[] = {
      {0.0, "1970-01-01 00:00:00.000000"},
      {1.5, "1970-01-01 00:00:01.500000"},
      {4102542245.678, "2100-01-02 03:04:05.678000"},  // .67799997 as a double
      {0.0000004, "1970-01-01 00:00:00.000000"},
      {-1.5, "1969-12-31 23:59:58.500000"},  // before 1970 the fraction still counts
      {-62135596800.0, "0001-01-01 00:00:00.000000"},
      {253402300799.25, "9999-12-31 23:59:59.250000"},
      {253402300800.0, std::nullopt},
      {-62135596801.0, std::nullopt},
      {1e20, std::nullopt},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<db::Timestamp> at = timestamp_from_epoch_seconds(c.seconds);
    // Comparing the formatted text checks the date and the microseconds together.
    EXPECT_EQ(at ? std::optional(db::format_timestamp(*at)) : std::nullopt, c.expected) << c.seconds;
  }
}

}  // namespace
}  // namespace tavrin::types
