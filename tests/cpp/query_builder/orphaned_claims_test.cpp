// Which claims no live process holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "query_builder/claimed_executions.hpp"
#include "query_builder/orphaned_claims.hpp"
#include "query_builder/processes.hpp"
#include "support/job_tables_fixture.hpp"

namespace tavrin::query_builder {
namespace {

using namespace std::chrono_literals;

class OrphanedClaimsTest : public test_support::JobTablesTest {};

// now is cut to whole seconds. With a cutoff 300 seconds back, a claim is an orphan when its
// process row is missing, or when it has no process and was made before the cutoff. The claim held
// by the live process is an hour old yet is kept, and so is the unowned one made a second ago.
TEST_P(OrphanedClaimsTest, ClaimsOfVanishedProcessesAndOldUnownedClaimsAreOrphans) {
  auto c = conn();
  const auto now = test_support::whole_seconds(db::now_utc());
  const auto live = processes::insert(*c, tables_, "Worker", 1, std::nullopt, std::nullopt, "worker", now);
  // live + 1000 names a process id that has no row.
  const std::vector<claimed_executions::ClaimEntry> entries{
      {add_job(*c), live, now - 1h},          // held by a live process
      {add_job(*c), live + 1000, now},        // its process row is gone
      {add_job(*c), std::nullopt, now - 1s},  // unowned, but young
      {add_job(*c), std::nullopt, now - 1h},  // unowned and old
  };
  claimed_executions::insert_all_returning(*c, tables_, entries);

  auto orphans = orphaned_claims::find_orphaned(*c, tables_, now - 300s);
  std::vector<std::int64_t> jobs;
  for (const auto& row : orphans) jobs.push_back(row.job_id);
  // Sorted because the row order of find_orphaned is not checked.
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs, (std::vector<std::int64_t>{entries[1].job_id, entries[3].job_id}));
}

INSTANTIATE_TEST_SUITE_P(AllBackends, OrphanedClaimsTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder
