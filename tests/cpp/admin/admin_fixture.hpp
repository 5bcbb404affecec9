// The job tables of one test and a context over them, for the operator's calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "db/transaction.hpp"
#include "support/job_tables_fixture.hpp"

namespace tavrin::admin {

struct HeldTransaction;

class AdminTest : public test_support::JobTablesTest {
 protected:
  void SetUp() override;

  // `count` jobs in few statements; returns their ids.
  std::vector<std::int64_t> add_jobs(std::size_t count, const std::string& class_name = "Job",
                                     const std::string& queue_name = "default");
  // A blocked row (key "Job/1") for every job, in one statement.
  void block_every_job();
  // One more than one statement may bind on this backend.
  std::size_t past_bind_limit() const;
  // The rows of `table` (a name of tables_).
  std::int64_t count(const std::string& table);
  // The release of the key's next blocked job that the dispatcher's
  // concurrency maintenance and a finishing job run (limit 1), and the
  // dispatcher's promotion of the jobs due at `now`, each left uncommitted.
  std::unique_ptr<HeldTransaction> start_release(const std::string& key);
  std::unique_ptr<HeldTransaction> start_promotion(db::Timestamp now);
  // A context whose tables do not exist, so every statement fails.
  std::shared_ptr<context::AppContext> context_without_tables();

  std::shared_ptr<context::AppContext> ctx_;
};

// A transaction on a connection of its own, open until the test commits it:
// the other side of a race, holding the rows it took.
struct HeldTransaction {
  explicit HeldTransaction(db::PooledConnection c) : conn(std::move(c)), tx(*conn) {}
  db::PooledConnection conn;
  db::Transaction tx;
};

// Runs `call` while `held` is open, checks that it waits for it, then commits
// `held` and returns what `call` returns.
template <class Call>
auto while_held(HeldTransaction& held, Call&& call) {
  using namespace std::chrono_literals;
  auto pending = std::async(std::launch::async, std::forward<Call>(call));
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout) << "the call did not wait for the other transaction";
  held.tx.commit();
  return pending.get();
}

// The message of the TavrinError that `call` throws; a test failure when it throws none.
std::string failure_of(const std::function<void()>& call);

}  // namespace tavrin::admin
