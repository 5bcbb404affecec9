// Two claims on two connections over the locked fetches of the ready table:
// no ready row is handed to both, with and without SKIP LOCKED.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "query_builder/claimed_executions.hpp"
#include "support/job_tables_fixture.hpp"
#include "query_builder/ready_executions.hpp"

namespace tavrin::query_builder {
namespace {

using namespace std::chrono_literals;

// Selects the locking fetch the claim uses: a single row, up to two rows from one queue, or up to
// two rows from a list of queues.
enum class Fetch { One, Many, InQueues };

// Records what one claim took, namely the fetched job ids and the count its delete reported; the
// test expects the two sizes to be equal.
struct Claim {
  std::vector<std::int64_t> job_ids;
  std::uint64_t ready_rows_deleted = 0;
};

// Runs against the server backends only; tables_, conn() and add_job come from JobTablesTest.
class ClaimConcurrencyTest : public test_support::JobTablesTest {
 protected:
  // What the claim does inside its transaction: fetch, record the claims,
  // remove the fetched ready rows.
  Claim claim(db::Connection& c, Fetch fetch, const std::string& queue, bool skip_locked, std::int64_t process_id) {
    std::vector<ready_executions::Model> rows;
    switch (fetch) {
      case Fetch::One:
        if (auto row = ready_executions::find_one_for_update(c, tables_, queue, skip_locked)) rows.push_back(*row);
        break;
      case Fetch::Many: rows = ready_executions::find_many_for_update(c, tables_, queue, 2, skip_locked); break;
      case Fetch::InQueues:
        // std::span(&queue, 1) views the single queue string as a one-element list, so the
        // multi-queue fetch is exercised with just this queue.
        rows = ready_executions::find_many_in_queues_for_update(c, tables_, std::span(&queue, 1), 2, skip_locked);
        break;
    }
    Claim out;
    std::vector<claimed_executions::ClaimEntry> entries;
    std::vector<std::int64_t> ready_ids;
    for (const auto& row : rows) {
      out.job_ids.push_back(row.job_id);
      entries.push_back({row.job_id, process_id, db::now_utc()});
      ready_ids.push_back(row.id);
    }
    // Claims are written before the ready rows are deleted, both on the caller's connection, so
    // they fall inside whatever transaction that connection has open.
    claimed_executions::insert_all_returning(c, tables_, entries);
    out.ready_rows_deleted = ready_executions::delete_by_ids(c, tables_, ready_ids);
    return out;
  }

  // Adds `count` jobs to the queue with one ready row each, on its own connection outside the
  // claim transactions.
  void make_ready(const std::string& queue, int count) {
    auto c = conn();
    for (int i = 0; i < count; ++i) ready_executions::insert(*c, tables_, add_job(*c, "Job", queue), queue, 0, db::now_utc());
  }
};

TEST_P(ClaimConcurrencyTest, NoReadyRowIsHandedToBothClaims) {
  std::int64_t process_id = 0;
  // Each pairing of fetch mode and skip_locked gets its own queue, e.g. "q1_false", so the six
  // rounds never fetch each other's ready rows.
  for (Fetch fetch : {Fetch::One, Fetch::Many, Fetch::InQueues}) {
    for (bool skip_locked : {true, false}) {
      const std::string queue = fmt::format("q{}_{}", static_cast<int>(fetch), skip_locked);
      SCOPED_TRACE(queue);
      make_ready(queue, 6);
      // Fresh process ids each round keep count_by_process_id limited to that round's claims.
      const std::int64_t first_process = ++process_id;
      const std::int64_t second_process = ++process_id;

      auto first_conn = conn();
      std::future<Claim> second;
      Claim first;
      {
        // The first transaction stays open while the second claim starts, so its row locks are
        // still held during the wait checks below.
        db::Transaction tx(*first_conn);
        first = claim(*first_conn, fetch, queue, skip_locked, first_process);
        // The second claim runs on its own thread and connection and commits its own transaction.
        second = std::async(std::launch::async, [&] {
          auto c = conn();
          db::Transaction tx2(*c);
          Claim mine = claim(*c, fetch, queue, skip_locked, second_process);
          tx2.commit();
          return mine;
        });
        if (skip_locked) {
          // Passes over the rows the open first claim holds.
          EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
        } else {
          // Waits for the first claim's row locks.
          EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);
        }
        // Committing releases the first claim's locks; without skip_locked the second claim can
        // only go on from here, so get() below would otherwise never return.
        tx.commit();
      }
      // Once the second claim resumes after the first commit, the rows the first claim deleted are
      // no longer there for it to fetch.
      const Claim other = second.get();

      // Both claims must get rows: each fetch takes at most 2 of the 6 ready rows.
      ASSERT_FALSE(first.job_ids.empty());
      ASSERT_FALSE(other.job_ids.empty());
      EXPECT_EQ(first.ready_rows_deleted, first.job_ids.size());
      EXPECT_EQ(other.ready_rows_deleted, other.job_ids.size());
      for (auto id : other.job_ids) {
        EXPECT_EQ(std::count(first.job_ids.begin(), first.job_ids.end(), id), 0) << "job " << id << " claimed twice";
      }
      auto c = conn();
      EXPECT_EQ(claimed_executions::count_by_process_id(*c, tables_, first_process),
                static_cast<std::int64_t>(first.job_ids.size()));
      EXPECT_EQ(claimed_executions::count_by_process_id(*c, tables_, second_process),
                static_cast<std::int64_t>(other.job_ids.size()));
      // Ready rows left are 6 minus both claims, e.g. 6 - (2 + 2) = 2 when each Many fetch takes
      // two.
      EXPECT_EQ(ready_executions::count_by_queue(*c, tables_).at(queue),
                6 - static_cast<std::int64_t>(first.job_ids.size() + other.job_ids.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ServerBackends, ClaimConcurrencyTest,
                         ::testing::Values(db::Backend::Postgres, db::Backend::MySql), test_support::backend_label);

}  // namespace
}  // namespace tavrin::query_builder
