/*
 * Checks how TableConfig names the eleven tables. The defaults carry the "tavrin_" prefix.
 * with_prefix puts one prefix on every table and collapses trailing underscores into exactly one
 * separator. The parameterized cases show that only trailing underscores are trimmed, and every
 * other character of the prefix is kept as given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query_builder/table_config.hpp"

namespace tavrin::query_builder {
namespace {

// The fixed order lets the expected vectors below be compared position by position.
std::vector<std::string> all_names(const TableConfig& t) {
  return {t.jobs,           t.ready_executions, t.claimed_executions,   t.scheduled_executions,
          t.failed_executions, t.blocked_executions, t.recurring_executions, t.recurring_tasks,
          t.pauses,         t.processes,        t.semaphores};
}

TEST(SchemaTableConfig, DefaultSetNamesEveryTable) {
  EXPECT_EQ(all_names(TableConfig{}),
            (std::vector<std::string>{
                "tavrin_jobs", "tavrin_ready_executions", "tavrin_claimed_executions",
                "tavrin_scheduled_executions", "tavrin_failed_executions",
                "tavrin_blocked_executions", "tavrin_recurring_executions",
                "tavrin_recurring_tasks", "tavrin_pauses", "tavrin_processes",
                "tavrin_semaphores"}));
}

TEST(SchemaTableConfig, PrefixAppliesToEveryTable) {
  EXPECT_EQ(all_names(TableConfig::with_prefix("myapp_")),
            (std::vector<std::string>{
                "myapp_jobs", "myapp_ready_executions", "myapp_claimed_executions",
                "myapp_scheduled_executions", "myapp_failed_executions",
                "myapp_blocked_executions", "myapp_recurring_executions",
                "myapp_recurring_tasks", "myapp_pauses", "myapp_processes",
                "myapp_semaphores"}));
}

// "tavrin" has no underscore, yet it gives the default set, so with_prefix adds the separator
// itself.
TEST(SchemaTableConfig, TavrinPrefixGivesTheDefaultSet) {
  EXPECT_EQ(TableConfig::with_prefix("tavrin"), TableConfig{});
}

struct PrefixCase {
  std::string prefix;
  std::string jobs;
};

class SchemaTableConfigPrefix : public testing::TestWithParam<PrefixCase> {};

// Trailing underscores are removed, then one "_" is added. For example, "myapp___" becomes
// "myapp", then "myapp_jobs". An empty prefix, "_" and "___" all trim to nothing and give "_jobs".
TEST_P(SchemaTableConfigPrefix, TrimsOnlyTrailingUnderscores) {
  const auto& [prefix, jobs] = GetParam();
  const TableConfig tables = TableConfig::with_prefix(prefix);
  EXPECT_EQ(tables.jobs, jobs);
  // Cutting the four characters "jobs" off the expected jobs name gives the expected prefix, which
  // is then checked on a second table.
  EXPECT_EQ(tables.semaphores, jobs.substr(0, jobs.size() - 4) + "semaphores");
}

// Leading and inner underscores stay ("_app", "my__app_"). A space before the underscores stays
// ("myapp _"). Letter case, non-ASCII bytes and a double quote pass through unchanged.
INSTANTIATE_TEST_SUITE_P(SchemaCases, SchemaTableConfigPrefix,
                         testing::Values(PrefixCase{"myapp", "myapp_jobs"},
                                         PrefixCase{"myapp_", "myapp_jobs"},
                                         PrefixCase{"myapp___", "myapp_jobs"},
                                         PrefixCase{"", "_jobs"},
                                         PrefixCase{"_", "_jobs"},
                                         PrefixCase{"___", "_jobs"},
                                         PrefixCase{"_app", "_app_jobs"},
                                         PrefixCase{"my__app_", "my__app_jobs"},
                                         PrefixCase{"myapp ", "myapp _jobs"},
                                         PrefixCase{"myapp _", "myapp _jobs"},
                                         PrefixCase{"MyApp", "MyApp_jobs"},
                                         PrefixCase{"app\xC3\xA9__", "app\xC3\xA9_jobs"},
                                         PrefixCase{"a\"b", "a\"b_jobs"}));

}  // namespace
}  // namespace tavrin::query_builder
