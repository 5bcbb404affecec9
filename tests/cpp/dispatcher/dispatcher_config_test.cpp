// The dispatcher's settings as the loop takes them: defaults, and values out
// of the loop's range brought into it.
#include <gtest/gtest.h>

#include <limits>

#include "dispatcher/dispatcher_config.hpp"
#include "logging/capture.hpp"
#include "support/test_context.hpp"
#include "support/test_databases.hpp"

namespace tavrin::dispatcher {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<context::AppContext> sqlite_context() {
  return test_support::test_context(test_support::test_pool(db::Backend::Sqlite), query_builder::TableConfig());
}

TEST(DispatcherConfig, DefaultsComeFromTheSettings) {
  const auto config = DispatcherConfig::from_context(*sqlite_context());
  EXPECT_EQ(config.polling_interval, 1s);
  EXPECT_EQ(config.heartbeat_interval, 60s);
  EXPECT_EQ(config.maintenance_interval, 600s);
  EXPECT_TRUE(config.concurrency_maintenance);
  EXPECT_EQ(config.batch_size, 500u);
  EXPECT_EQ(DispatcherConfig::parent_check_interval, 1s);
}

TEST(DispatcherConfig, OutOfRangeValuesAreClampedNotRefused) {
  struct Case {
    void (*change)(context::AppContext&);
    DispatcherConfig::duration DispatcherConfig::*field;
    DispatcherConfig::duration expected;
    bool warned;
  };
  const Case cases[] = {
      {[](context::AppContext& c) { c.settings.dispatcher_polling_interval = Duration{}; },
       &DispatcherConfig::polling_interval, DispatcherConfig::kMinPeriod, true},
      {[](context::AppContext& c) { c.settings.process_heartbeat_interval = Duration{}; },
       &DispatcherConfig::heartbeat_interval, DispatcherConfig::kMinPeriod, true},
      {[](context::AppContext& c) {
         c.settings.dispatcher_polling_interval = Duration::seconds(std::numeric_limits<std::uint64_t>::max());
       },
       &DispatcherConfig::polling_interval, DispatcherConfig::kMaxPeriod, true},
      {[](context::AppContext& c) { c.settings.dispatcher_concurrency_maintenance_interval = Duration::millis(500); },
       &DispatcherConfig::maintenance_interval, 1s, false},
      {[](context::AppContext& c) { c.settings.dispatcher_concurrency_maintenance_interval = Duration::seconds(1); },
       &DispatcherConfig::maintenance_interval, 1s, false},
      {[](context::AppContext& c) { c.settings.dispatcher_concurrency_maintenance_interval = Duration::millis(1500); },
       &DispatcherConfig::maintenance_interval, 1500ms, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto ctx = sqlite_context();
    cases[i].change(*ctx);
    logging::LogCapture capture(*logging::Filter::parse("warn"));
    const auto config = DispatcherConfig::from_context(*ctx);
    EXPECT_EQ(config.*cases[i].field, cases[i].expected) << i;
    EXPECT_EQ(!capture.lines().empty(), cases[i].warned) << i;
  }
}

TEST(DispatcherConfig, ABatchOfZeroBecomesOne) {
  auto ctx = sqlite_context();
  ctx->settings.dispatcher_batch_size = 0;
  ctx->dispatcher_concurrency_maintenance = false;
  const auto config = DispatcherConfig::from_context(*ctx);
  EXPECT_EQ(config.batch_size, 1u);
  EXPECT_FALSE(config.concurrency_maintenance);
}

}  // namespace
}  // namespace tavrin::dispatcher
