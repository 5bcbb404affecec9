/*
 * Checks the rule that a process's heartbeat interval must be strictly shorter than its alive
 * threshold. check_heartbeat_within_alive_threshold throws InvalidArgument naming both values when
 * the rule fails, returns without logging when it holds, and only warns when the threshold is
 * zero. Each case builds its Settings through with().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/duration_setting.hpp"
#include "context/heartbeat_threshold.hpp"
#include "error/error.hpp"
#include "settings_test_support.hpp"

namespace tavrin::context {
namespace {

using namespace test;

// Starts from a default Settings so that each case varies nothing but the two durations under
// test.
Settings with(Duration interval, Duration threshold) {
  Settings settings;
  settings.process_heartbeat_interval = interval;
  settings.process_alive_threshold = threshold;
  return settings;
}

// Equal values are refused too, and the third row shows that a 1 ns gap is enough to refuse: 1.5 s
// against 1.499999999 s.
TEST(HeartbeatThresholdTest, AnIntervalAtOrAboveTheThresholdIsRefusedNamingBoth) {
  const struct {
    Duration interval;
    Duration threshold;
    const char* shown;
  } cases[] = {
      {Duration::seconds(300), Duration::seconds(300), "(300 s) must be shorter than process_alive_threshold (300 s)"},
      {Duration::seconds(60), Duration::seconds(30), "(60 s) must be shorter than process_alive_threshold (30 s)"},
      {Duration{1, 500'000'000}, Duration{1, 499'999'999},
       "(1.5 s) must be shorter than process_alive_threshold (1.499999999 s)"},
      {kLongestDuration, Duration::seconds(300),
       "(2305843009 s) must be shorter than process_alive_threshold (300 s)"},
      {kLongestDuration, kLongestDuration,
       "(2305843009 s) must be shorter than process_alive_threshold (2305843009 s)"},
  };
  for (const auto& c : cases) {
    try {
      check_heartbeat_within_alive_threshold(with(c.interval, c.threshold));
      // Reached only when nothing was thrown; the loop then goes on to the next case either way.
      ADD_FAILURE() << c.shown << " was accepted";
    } catch (const TavrinError& error) {
      EXPECT_EQ(error.kind(), TavrinError::Kind::InvalidArgument);
      EXPECT_EQ(std::string(error.what()),
                std::string("process_heartbeat_interval ") + c.shown +
                    ": a process that beats less often is taken for dead between its heartbeats, pruned and its "
                    "running jobs failed");
    }
  }
}

TEST(HeartbeatThresholdTest, AnIntervalBelowTheThresholdPassesQuietly) {
  EventCapture events;
  check_heartbeat_within_alive_threshold(Settings{});
  // One nanosecond under the threshold is enough to pass: 299.999999999 s against 300 s.
  check_heartbeat_within_alive_threshold(with(Duration{299, 999'999'999}, Duration::seconds(300)));
  EXPECT_TRUE(events.events().empty());
}

TEST(HeartbeatThresholdTest, AThresholdOfZeroIsKeptWithAWarning) {
  EventCapture events;
  // The 60 s interval is not shorter than a zero threshold, yet this case neither throws nor
  // refuses the setting: it logs one warning and returns.
  check_heartbeat_within_alive_threshold(with(Duration::seconds(60), Duration{}));
  EXPECT_EQ(events.events(),
            std::vector<std::string>{
                "WARN tavrin::context: process_alive_threshold of 0 s counts every process as dead between its "
                "heartbeats (process_heartbeat_interval 60 s): a maintenance pass prunes every process it does not "
                "spare"});
}

}  // namespace
}  // namespace tavrin::context
