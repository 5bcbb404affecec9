// Keyed enqueues from several threads at once never hold more slots than
// the key's limit.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/concurrency_duration.hpp"
#include "core/enqueue_fixture.hpp"
#include "core/enqueue_job.hpp"
#include "db/transaction.hpp"
#include "query_builder/ready_executions.hpp"
#include "semaphore/semaphore.hpp"

namespace tavrin::core::test {
namespace {

using namespace std::chrono_literals;

// Adds nothing to the enqueue fixture; it exists so this file has its own per-backend
// instantiation.
class ConcurrentEnqueueTest : public EnqueueTest {};

// Six threads each store eight jobs on one key with limit 2. A ready job counts as a holder until
// its execution is deleted and its slot released. Peak records the most holders seen at once.
// Blocked jobs are never released here.
TEST_P(ConcurrentEnqueueTest, ReadyJobsNeverOutnumberTheLimit) {
  constexpr std::int32_t kLimit = 2;
  constexpr int kThreads = 6;
  constexpr int kJobsPerThread = 8;
  std::atomic<int> holders{0}, peak{0}, ready{0}, blocked{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      try {
        for (int i = 0; i < kJobsPerThread; ++i) {
          JobRecord job = record();
          job.concurrency_key = "shared";
          job.concurrency_limit = kLimit;
          const auto stored = store_job(*pool_, tables_, job, concurrency_duration(ctx_->settings), db::now_utc());
          if (stored.destination == JobDestination::Blocked) {
            ++blocked;
            continue;
          }
          ++ready;
          const int now = ++holders;
          int seen = peak.load();
          // Raises peak only when this thread's count is higher. A failed compare_exchange_weak
          // reloads seen, and it may also fail spuriously, hence the loop.
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          // Holding the slot for a while makes other threads' enqueues meet a full key.
          std::this_thread::sleep_for(2ms);
          // The job ran: its execution goes and its slot comes back.
          --holders;
          // Deleting the execution and releasing the slot share one transaction. Deadlocks on the
          // shared semaphore row are retried.
          db::run_transaction(
              *pool_,
              [&](db::Connection& tx) {
                query_builder::ready_executions::delete_by_ids(tx, tables_, std::vector<std::int64_t>{stored.row.id});
                semaphore::release_semaphore(tx, tables_, "shared", kLimit, db::now_utc());
              },
              {.retry = &db::retry_deadlocks()});
        }
      } catch (const std::exception& e) {
        // gtest assertions made on a worker thread do not stop the test, so the flag lets the main
        // thread stop before the counts are checked.
        failed = true;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(failed);
  EXPECT_LE(peak.load(), kLimit);
  EXPECT_GE(ready.load(), kLimit);
  // Every stored job went either ready or blocked.
  EXPECT_EQ(ready + blocked, kThreads * kJobsPerThread);
  EXPECT_EQ(count(tables_.blocked_executions), blocked.load());
  EXPECT_EQ(count(tables_.jobs), kThreads * kJobsPerThread);
  // All ready jobs gave their slots back, and blocked ones never took one, so the key is back at
  // its full value.
  EXPECT_EQ(semaphore_value("shared"), kLimit);
}

// Eight threads enqueue the first jobs of a new key at once. Exactly three may go ready and the
// other five are blocked, so concurrent creation of the semaphore row must not hand out extra
// slots.
TEST_P(ConcurrentEnqueueTest, CompetingFirstEnqueuesOfAKeyShareItsSlots) {
  constexpr std::int32_t kLimit = 3;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      try {
        JobRecord job = record();
        job.concurrency_key = "fresh";
        job.concurrency_limit = kLimit;
        tavrin_->perform_later(job, db::now_utc());
      } catch (const std::exception& e) {
        failed = true;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(count(tables_.ready_executions), kLimit);
  EXPECT_EQ(count(tables_.blocked_executions), kThreads - kLimit);
  EXPECT_EQ(semaphore_value("fresh"), 0);
}

INSTANTIATE_TEST_SUITE_P(AllBackends, ConcurrentEnqueueTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::core::test
