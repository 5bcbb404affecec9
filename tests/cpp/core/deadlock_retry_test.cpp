// An enqueue that the database picks as a deadlock victim is run again and
// succeeds once the other transaction is gone. SQLite has one writer at a
// time and never deadlocks, so this runs on PostgreSQL and MySQL.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/enqueue_fixture.hpp"
#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "semaphore/semaphore.hpp"

namespace tavrin::core::test {
namespace {

using namespace std::chrono_literals;

class DeadlockRetryTest : public EnqueueTest {
 protected:
  // Locks the semaphore row of `key` in the open transaction of `tx`.
  void lock_key(db::Connection& tx, const std::string& key) {
    tx.execute(fmt::format("UPDATE {} SET {} = {} WHERE {} = {}", db::quote_ident(backend(), tables_.semaphores),
                           db::quote_ident(backend(), "value"), db::quote_ident(backend(), "value"),
                           db::quote_ident(backend(), "key"), placeholder(backend(), 1)),
               {key});
  }

  // Whether some statement on our semaphores table waits for a lock.
  bool enqueue_waits_for_a_lock() {
    auto c = conn();
    const std::string sql =
        backend() == db::Backend::Postgres
            ? "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND position($1 in query) > 0"
            : "SELECT COUNT(*) FROM information_schema.processlist WHERE STATE = 'Updating' AND LOCATE(?, INFO) > 0";
    return c->query_one(sql, {tables_.semaphores})->get_i64(std::size_t{0}) > 0;
  }

  // Seen twice in a row, so that an update merely under way does not count.
  bool enqueue_keeps_waiting() {
    if (!enqueue_waits_for_a_lock()) return false;
    std::this_thread::sleep_for(50ms);
    return enqueue_waits_for_a_lock();
  }
};

// The other transaction holds the key's slot row; the enqueue stores its job
// row, then waits for the slot; the other transaction then waits for the jobs
// table, which closes the cycle. The database fails one of the two: the
// enqueue, which started waiting first (PostgreSQL) or changed fewer rows
// (MySQL). The other one gets through, rolls back, and the enqueue must then
// succeed on its second try.
TEST_P(DeadlockRetryTest, TheVictimEnqueueIsRetriedAndSucceeds) {
  struct Case {
    const char* name;
    bool bulk;
  } cases[] = {{"single", false}, {"bulk", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("contended-") + c.name;
    {
      auto setup = conn();
      semaphore::acquire_semaphore(*setup, tables_, key, 2, db::now_utc());  // the row to lock
      semaphore::release_semaphore(*setup, tables_, key, 2, db::now_utc());
    }
    auto other = conn();
    other->begin(db::TxMode::Write);
    if (backend() == db::Backend::MySql) {
      for (int i = 0; i < 50; ++i) {
        other->execute(fmt::format("INSERT INTO {} ({}, {}) VALUES (?, ?)", db::quote_ident(backend(), tables_.pauses),
                                   db::quote_ident(backend(), "queue_name"), db::quote_ident(backend(), "created_at")),
                       {fmt::format("{}-{}", c.name, i), db::now_utc()});
      }
    }
    lock_key(*other, key);

    auto enqueue = std::async(std::launch::async, [&] {
      if (!c.bulk) {
        JobRecord job = record();
        job.concurrency_key = key;
        job.concurrency_limit = 2;
        return std::vector{tavrin_->perform_later(job, db::now_utc())};
      }
      auto jobs = std::make_shared<std::vector<PreparedJob>>(1, prepared());
      jobs->front().concurrency_key = key;
      jobs->front().concurrency_limit = 2;
      return tavrin_->perform_all_later(jobs, db::now_utc());
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!enqueue_keeps_waiting()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the enqueue never waited";
    }
    EXPECT_NO_THROW(other->execute(
        backend() == db::Backend::Postgres
            ? fmt::format("LOCK TABLE {} IN SHARE MODE", db::quote_ident(backend(), tables_.jobs))
            : fmt::format("SELECT {} FROM {} FOR UPDATE", db::quote_ident(backend(), "id"),
                          db::quote_ident(backend(), tables_.jobs))));
    other->rollback();

    const auto rows = enqueue.get();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(destination_of(rows[0].id), JobDestination::Ready);
    EXPECT_EQ(semaphore_value(key), 1);
  }
  EXPECT_EQ(count(tables_.jobs), 2);  // nothing of the failed tries is left
}

INSTANTIATE_TEST_SUITE_P(ServerBackends, DeadlockRetryTest,
                         ::testing::Values(db::Backend::Postgres, db::Backend::MySql), test_support::backend_label);

}  // namespace
}  // namespace tavrin::core::test
