// Lists just over SQLite's bound-value limit run whole on a real database.
#include <gtest/gtest.h>

#include "db/transaction.hpp"
#include "query_builder/claimed_executions.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"

namespace tavrin::query_builder {
namespace {

class SqliteBindLimitTest : public test_support::JobTablesTest {};

// One thousand jobs, each with one ready entry and one claim, so each list statement below
// receives 1000 ids or rows at once.
TEST_P(SqliteBindLimitTest, AThousandIdsGoThroughEveryListStatement) {
  constexpr std::size_t kJobs = 1000;
  auto c = conn();
  // Everything runs in one transaction, committed only after all the checks pass.
  db::Transaction tx(*c);
  std::vector<std::int64_t> job_ids;
  std::vector<ready_executions::ReadyEntry> ready;
  std::vector<claimed_executions::ClaimEntry> claims;
  const auto now = db::now_utc();
  for (std::size_t i = 0; i < kJobs; ++i) {
    job_ids.push_back(add_job(*c));
    ready.push_back({job_ids.back(), "default", 0});
    claims.push_back({job_ids.back(), 1, now});
  }
  // Every id must come back, so no part of the list is dropped.
  EXPECT_EQ(jobs::find_by_ids(*c, tables_, job_ids).size(), kJobs);

  ready_executions::insert_all(*c, tables_, ready, now);
  const auto fetched = ready_executions::find_many_for_update(*c, tables_, std::nullopt, kJobs, false);
  ASSERT_EQ(fetched.size(), kJobs);
  std::vector<std::int64_t> ready_ids;
  // The ready rows have ids of their own, separate from the job ids, and those ids are what
  // delete_by_ids takes.
  for (const auto& r : fetched) ready_ids.push_back(r.id);

  EXPECT_EQ(claimed_executions::insert_all_returning(*c, tables_, claims).size(), kJobs);
  EXPECT_EQ(claimed_executions::find_by_job_ids(*c, tables_, job_ids).size(), kJobs);
  // The returned count must be 1000, so every ready row was deleted.
  EXPECT_EQ(ready_executions::delete_by_ids(*c, tables_, ready_ids), kJobs);
  // With all ready rows gone, the per-queue count has no entries.
  EXPECT_TRUE(ready_executions::count_by_queue(*c, tables_).empty());
  tx.commit();
}

// Instantiated for SQLite only.
INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteBindLimitTest, ::testing::Values(db::Backend::Sqlite),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder
