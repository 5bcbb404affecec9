// The children a supervisor forks for a queue file's entries.
#include "supervisor/plan.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::supervisor {
namespace {

using Counts = std::optional<std::vector<std::optional<std::uint32_t>>>;

// A nullopt list leaves that section of the config absent. Each element adds one entry whose
// `processes` is that count, and nullopt leaves the count unset.
config::QueueConfig queue_config(const Counts& workers, const Counts& dispatchers) {
  config::QueueConfig config;
  if (workers) {
    config.workers.emplace();
    for (const auto processes : *workers) config.workers->push_back({.processes = processes});
  }
  if (dispatchers) {
    config.dispatchers.emplace();
    for (const auto processes : *dispatchers) config.dispatchers->push_back({.processes = processes});
  }
  return config;
}

// An `expected` of nullopt means plan_from_queue_config yields no plan for that config.
struct PlanCase {
  const char* name;
  Counts workers;
  Counts dispatchers;
  bool schedule;
  std::optional<SupervisionPlan> expected;
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, CountsTheProcessesOfTheEntries) {
  const PlanCase& c = GetParam();
  EXPECT_EQ(plan_from_queue_config(queue_config(c.workers, c.dispatchers), c.schedule), c.expected);
}

// This short alias keeps the brace-initialised cases readable.
constexpr std::nullopt_t none = std::nullopt;

// As the cases show, counts add up across entries: two unset entries give 2, and two entries of
// 4e9 give 8e9 without 32-bit wrap. A total of 0 leaves that field empty, and an empty dispatcher
// list gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    ::testing::Values(
        PlanCase{"NoEntries", none, none, true, none},
        PlanCase{"OneOfEachWithASchedule", {{none}}, {{none}}, true, none},
        PlanCase{"TwoWorkerProcesses", {{2}}, none, false, SupervisionPlan{2, none, false}},
        PlanCase{"TwoWorkerProcessesWithASchedule", {{2}}, none, true, SupervisionPlan{2, none, true}},
        PlanCase{"TwoWorkerEntries", {{none, none}}, {{}}, false, SupervisionPlan{2, none, false}},
        PlanCase{"NoWorkersThreeDispatchers", {{0}}, {{3}}, true, SupervisionPlan{none, 3, true}},
        PlanCase{"OneWorkerTwoDispatchers", {{1}}, {{2}}, false, SupervisionPlan{1, 2, false}},
        PlanCase{"SumsBeyondThirtyTwoBits", {{4000000000u, 4000000000u}}, none, false,
                 SupervisionPlan{8000000000u, none, false}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::supervisor
