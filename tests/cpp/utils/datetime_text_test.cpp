/*
 * Tests format_document_datetime, which writes a system-clock time point as ISO date and time with
 * no offset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "utils/datetime_text.hpp"

namespace tavrin::utils {
namespace {

using namespace std::chrono;

struct DatetimeCase {
  sys_time<nanoseconds> time;
  std::string text;
};

constexpr sys_days kMay1 = 2024y / May / 1;

// Fractions use 3, 6 or 9 digits, the fewest that hold the value exactly: 250ms gives .250, 100us
// gives .000100 and 1ns needs nine digits. Times before the epoch floor to the earlier second, so
// -500ms is 23:59:59.500.
TEST(DocumentDatetime, FractionOnlyWhenPresentInTheFewestExactDigits) {
  const DatetimeCase cases[] = {
      {kMay1 + 12h, "2024-05-01T12:00:00"},
      {kMay1 + 12h + 250ms, "2024-05-01T12:00:00.250"},
      {kMay1 + 12h + 123us, "2024-05-01T12:00:00.000123"},
      {kMay1 + 12h + 123456789ns, "2024-05-01T12:00:00.123456789"},
      {kMay1 + 12h + 1ns, "2024-05-01T12:00:00.000000001"},
      {kMay1 + 12h + 100us, "2024-05-01T12:00:00.000100"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59"},
      {sys_days{1970y / January / 1} - 500ms, "1969-12-31T23:59:59.500"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_document_datetime(c.time), c.text);
}

// Year 9999 lies past the range of a 64-bit nanosecond count, so a microsecond time has to be
// formatted without converting it to nanoseconds.
TEST(DocumentDatetime, MicrosecondTimesKeepTheirWholeRange) {
  const sys_time<microseconds> late = sys_days{9999y / December / 31} + 5s + 7us;
  EXPECT_EQ(format_document_datetime(late), "9999-12-31T00:00:05.000007");
}

}  // namespace
}  // namespace tavrin::utils
