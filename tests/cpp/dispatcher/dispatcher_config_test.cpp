// The dispatcher's settings as the loop takes them: defaults, and the
// maintenance period's floor.
#include <gtest/gtest.h>

#include <utility>

#include "dispatcher/dispatcher_config.hpp"
#include "logging/capture.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::dispatcher {
namespace {

using namespace std::chrono_literals;

// A new context on each call, so settings changed in one case cannot leak into the next.
std::shared_ptr<context::AppContext> sqlite_context() {
  return test_support::test_context(test_support::test_pool(db::Backend::Sqlite), query_builder::TableConfig());
}

TEST(DispatcherConfig, DefaultsComeFromTheSettings) {
  const auto config = DispatcherConfig::from_context(*sqlite_context());
  // These values are what DispatcherConfig reads from an untouched settings object.
  EXPECT_EQ(config.polling_interval, 1s);
  EXPECT_EQ(config.heartbeat_interval, 60s);
  EXPECT_EQ(config.maintenance_interval, 600s);
  EXPECT_TRUE(config.concurrency_maintenance);
  EXPECT_EQ(config.batch_size, 500u);
  // The parent check period is a static constant, not a setting, so it is checked on the type.
  EXPECT_EQ(DispatcherConfig::parent_check_interval, 1s);
}

// Values below one second are raised to one second, and values at or above it pass through
// unchanged, e.g. 1.5 s stays 1500 ms. The raise is silent, which the empty warn capture checks.
TEST(DispatcherConfig, TheMaintenancePeriodIsAtLeastASecondWithoutAWarning) {
  const std::pair<Duration, DispatcherConfig::duration> cases[] = {
      {Duration::millis(500), 1s}, {Duration::seconds(1), 1s}, {Duration::millis(1500), 1500ms}};
  for (const auto& [setting, expected] : cases) {
    auto ctx = sqlite_context();
    ctx->settings.dispatcher_concurrency_maintenance_interval = setting;
    logging::LogCapture capture(*logging::Filter::parse("warn"));
    // The setting in seconds labels a failing case.
    EXPECT_EQ(DispatcherConfig::from_context(*ctx).maintenance_interval, expected) << setting.as_secs_f64();
    EXPECT_TRUE(capture.lines().empty());
  }
}

// A zero batch size is raised to 1, so a promotion never asks for zero rows.
TEST(DispatcherConfig, ABatchOfZeroBecomesOne) {
  auto ctx = sqlite_context();
  ctx->settings.dispatcher_batch_size = 0;
  // The maintenance switch is read from the context field, not from `settings`.
  ctx->dispatcher_concurrency_maintenance = false;
  const auto config = DispatcherConfig::from_context(*ctx);
  EXPECT_EQ(config.batch_size, 1u);
  EXPECT_FALSE(config.concurrency_maintenance);
}

}  // namespace
}  // namespace tavrin::dispatcher
