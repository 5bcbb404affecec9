// Four claimers on four connections empty a ready table of 10,000 jobs: each
// job is handed out exactly once, and every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "error/error.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "support/claim_fixture.hpp"
#include "worker/claim.hpp"

namespace tavrin::worker::test {
using test_support::ClaimTest;
namespace {

constexpr int kJobs = 10'000;
constexpr int kClaimers = 4;

class ConcurrentClaimTest : public ClaimTest {
 protected:
  void add_many_ready() {
    std::vector<query_builder::jobs::NewJob> jobs(kJobs);
    for (int i = 0; i < kJobs; ++i) {
      jobs[i].queue_name = i % 3 == 0 ? "high" : "low";
      jobs[i].class_name = "Job";
      jobs[i].priority = i % 7;
      jobs[i].active_job_id = fmt::format("job-{}", i);
    }
    auto c = conn();
    const auto rows = query_builder::jobs::insert_all_returning(*c, tables_, jobs, db::now_utc());
    std::vector<query_builder::ready_executions::ReadyEntry> ready;
    for (const auto& row : rows) ready.push_back({row.id, row.queue_name, row.priority});
    query_builder::ready_executions::insert_all(*c, tables_, ready, db::now_utc());
  }

  // Each claimer claims batches for its own process id until nothing is left.
  void run_claimers() {
    std::vector<std::future<std::vector<std::int64_t>>> claimers;
    for (int p = 1; p <= kClaimers; ++p) {
      claimers.push_back(std::async(std::launch::async, [this, p] {
        std::vector<std::int64_t> mine;
        int failed_claims = 0;
        while (true) {
          // MariaDB may still deadlock claimers past the claim's own retries; the
          // worker loop tries again at its next tick, and so does this claimer,
          // a bounded number of times.
          std::vector<ClaimedJob> rows;
          try {
            rows = claim_jobs(*ctx_, exclusive_owner_, p, 97, {});
          } catch (const TavrinError&) {
            if (++failed_claims > 20) throw;
            continue;
          }
          if (rows.empty() && count(tables_.ready_executions) == 0) return mine;
          for (const auto& row : rows) {
            EXPECT_EQ(row.process_id, p);
            mine.push_back(row.job_id);
          }
        }
      }));
    }
    std::multiset<std::int64_t> all;
    for (auto& claimer : claimers) {
      const auto mine = claimer.get();
      all.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kJobs));
    EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()).size(), static_cast<std::size_t>(kJobs));
    EXPECT_EQ(count(tables_.claimed_executions), kJobs);
    EXPECT_EQ(count(tables_.ready_executions), 0);
  }
};

TEST_P(ConcurrentClaimTest, EveryJobIsClaimedExactlyOnce) {
  add_many_ready();
  run_claimers();
}

TEST_P(ConcurrentClaimTest, EveryJobIsClaimedExactlyOnceWithoutSkipLocked) {
  ctx_->settings.use_skip_locked = false;
  add_many_ready();
  run_claimers();
}

INSTANTIATE_TEST_SUITE_P(AllBackends, ConcurrentClaimTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::worker::test
