// The "since" and "until" filters of the bulk failed-job actions.
#include <gtest/gtest.h>

#include "control_plane/time_bounds.hpp"

namespace tavrin::control_plane {
namespace {

// Builds filters with only the two bounds set. The until bound defaults to absent, so a case can
// set just since.
models::Pagination with(std::optional<std::string> since, std::optional<std::string> until = std::nullopt) {
  models::Pagination filters;
  filters.since = std::move(since);
  filters.until = std::move(until);
  return filters;
}

// Each text is passed as both bounds. An offset is taken away to reach UTC, so 12:00+02:00 and
// 08:00-02:00 both give 10:00. A trailing Z, no zone at all, or a space in place of the T all read
// as noon, and a .5 fraction adds 500 ms.
TEST(TimeBounds, ReadsOffsetsAsUtcAndPlainTimesAsUtc) {
  const auto noon = db::parse_timestamp("2024-05-01 12:00:00");
  const auto ten = db::parse_timestamp("2024-05-01 10:00:00");
  const struct {
    const char* text;
    std::optional<db::Timestamp> expected;
  } cases[] = {
      {"2024-05-01T12:00:00+02:00", ten},       {"2024-05-01T08:00:00-02:00", ten},
      {"2024-05-01T12:00:00Z", noon},           {"2024-05-01T12:00:00", noon},
      {"2024-05-01 12:00:00", noon},            {"2024-05-01T12:00:00.5Z", *noon + std::chrono::milliseconds(500)},
  };
  for (const auto& c : cases) {
    const auto bounds = parse_time_bounds(with(c.text, c.text));
    // The streamed error text is built only when the assertion fails, which is when the variant
    // holds the message rather than bounds.
    ASSERT_TRUE(std::holds_alternative<TimeBounds>(bounds)) << c.text << ": " << std::get<std::string>(bounds);
    EXPECT_EQ(std::get<TimeBounds>(bounds).since, c.expected) << c.text;
    EXPECT_EQ(std::get<TimeBounds>(bounds).until, c.expected) << c.text;
  }
  // With neither bound given, parsing succeeds and both bounds stay empty.
  const auto absent = std::get<TimeBounds>(parse_time_bounds(with(std::nullopt)));
  EXPECT_FALSE(absent.since || absent.until);
}

// Since is checked before until, so a bad until never hides a bad since. The rfind at position 0
// checks only that the message starts with the prefix, leaving the reason after the colon open.
// The cases are a date alone, empty text, a word, February 30 and a trailing space.
TEST(TimeBounds, NamesTheFirstBoundThatDoesNotRead) {
  for (const char* text : {"2024-05-01", "", "yesterday", "2024-02-30 12:00:00", "2024-05-01 12:00:00 "}) {
    const auto bounds = parse_time_bounds(with(text, "also bad"));
    ASSERT_TRUE(std::holds_alternative<std::string>(bounds)) << text;
    EXPECT_EQ(std::get<std::string>(bounds).rfind(fmt::format("since: invalid timestamp '{}': ", text), 0), 0u)
        << std::get<std::string>(bounds);
  }
  // With since absent, the until error is compared whole, reason included.
  const auto until = parse_time_bounds(with(std::nullopt, "soon"));
  EXPECT_EQ(std::get<std::string>(until), "until: invalid timestamp 'soon': input contains invalid characters");
}

}  // namespace
}  // namespace tavrin::control_plane
