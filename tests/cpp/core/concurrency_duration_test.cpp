// The blocked jobs' period and their expiry time at the edges of the range.
#include <gtest/gtest.h>

#include "core/concurrency_duration.hpp"
#include "error/error.hpp"

namespace tavrin::core {
namespace {

// The period is kept while its whole milliseconds fit in a signed 64-bit count, and replaced by 60
// s otherwise. The signed 64-bit maximum, 9,223,372,036,854,775,807 ms, is that many seconds plus
// 807 ms. Nanoseconds below a millisecond are ignored, so 807.999999 ms still fits, while 808 ms
// does not. A zero period is kept.
TEST(ConcurrencyDuration, APeriodBeyondSignedMillisecondsFallsBackTo60Seconds) {
  struct Case {
    Duration setting, expected;
  } cases[] = {
      {Duration::seconds(60), Duration::seconds(60)},
      {Duration{90, 500'000'000}, Duration{90, 500'000'000}},
      {Duration{}, Duration{}},
      {Duration{9'223'372'036'854'775, 807'000'000}, Duration{9'223'372'036'854'775, 807'000'000}},  // i64 max ms
      {Duration{9'223'372'036'854'775, 807'999'999}, Duration{9'223'372'036'854'775, 807'999'999}},  // below a ms
      {Duration{9'223'372'036'854'775, 808'000'000}, Duration::seconds(60)},
      {Duration::seconds(9'223'372'036'854'776), Duration::seconds(60)},
      {Duration::seconds(UINT64_MAX), Duration::seconds(60)},
  };
  for (const auto& c : cases) {
    context::Settings settings;
    settings.default_concurrency_control_period = c.setting;
    EXPECT_EQ(concurrency_duration(settings), c.expected) << c.setting.secs;
  }
}

TEST(ConcurrencyDuration, ExpiryPastTheDateRangeIsAnError) {
  const auto now = db::now_utc();
  // 1500 ns beyond 90 s comes out as one whole microsecond on the timestamp.
  EXPECT_EQ(expiry_after(now, Duration{90, 1500}), now + std::chrono::seconds(90) + std::chrono::microseconds(1));
  // 8000 years of 365 days from now, and the largest period that still fits in milliseconds, both
  // land past the last date the timestamp can hold.
  for (const Duration beyond : {Duration::seconds(8'000ull * 365 * 86'400), Duration{9'223'372'036'854'775, 0}}) {
    try {
      expiry_after(now, beyond);  // year 10000 and later
      ADD_FAILURE() << beyond.secs;
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.debug_string(), R"(Transaction("Custom Error: concurrency expiry is out of range"))");
    }
  }
}

}  // namespace
}  // namespace tavrin::core
