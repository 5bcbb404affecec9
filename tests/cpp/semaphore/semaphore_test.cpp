// Concurrency semaphores on each backend, and the retry time of throttled jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "error/error.hpp"
#include "semaphore/semaphore.hpp"
#include "support/deadlock_retry.hpp"
#include "support/job_tables_fixture.hpp"

namespace tavrin::semaphore {
namespace {

using namespace std::chrono_literals;

class SemaphoreTest : public test_support::JobTablesTest {
 protected:
  std::optional<db::Row> row(const std::string& key) {
    auto c = conn();
    // The single placeholder is chosen inline: "$1" on PostgreSQL and "?" elsewhere.
    return c->query_one(fmt::format("SELECT * FROM {} WHERE {} = {}", db::quote_ident(backend(), tables_.semaphores),
                                    db::quote_ident(backend(), "key"), backend() == db::Backend::Postgres ? "$1" : "?"),
                        {key});
  }
  // The default for now is evaluated on each call, so calls that are not given a time use the
  // clock at the moment they run.
  bool acquire(const std::string& key, int limit, std::optional<std::chrono::seconds> d = std::nullopt,
               db::Timestamp now = db::now_utc()) {
    auto c = conn();
    return acquire_semaphore(*c, tables_, key, limit, now, d);
  }
  bool release(const std::string& key, int limit) {
    auto c = conn();
    return release_semaphore(*c, tables_, key, limit, db::now_utc());
  }
};

TEST_P(SemaphoreTest, SlotsAreTakenUntilNoneIsLeftAndReturnedUpToTheLimit) {
  EXPECT_TRUE(acquire("Job/1", 3));
  // The value column holds the free slots, so the first acquire under limit 3 leaves 2.
  EXPECT_EQ(row("Job/1")->get_i64("value"), 2);
  EXPECT_TRUE(acquire("Job/1", 3));
  EXPECT_TRUE(acquire("Job/1", 3));
  const auto before = row("Job/1");
  EXPECT_FALSE(acquire("Job/1", 3));
  const auto after = row("Job/1");
  EXPECT_EQ(after->get_i64("value"), 0);
  // A refused acquire writes nothing: expires_at and updated_at stay as they were.
  EXPECT_EQ(after->get_timestamp("expires_at"), before->get_timestamp("expires_at"));
  EXPECT_EQ(after->get_timestamp("updated_at"), before->get_timestamp("updated_at"));

  // Every release reports success even when the row is already full; the value stops at the limit.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(release("Job/1", 3));
  EXPECT_EQ(row("Job/1")->get_i64("value"), 3);  // never above the limit

  // Releasing a key with no row returns false and does not create one.
  EXPECT_FALSE(release("Unknown/key", 3));
  EXPECT_FALSE(row("Unknown/key").has_value());
}

TEST_P(SemaphoreTest, ALimitBelowOneStillAdmitsTheFirstAcquire) {
  EXPECT_TRUE(acquire("zero", 0));
  // The first acquire inserts limit - 1, so a limit of 0 stores -1. A later acquire on the
  // existing row needs a value above zero.
  EXPECT_EQ(row("zero")->get_i64("value"), -1);
  EXPECT_FALSE(acquire("zero", 0));
  EXPECT_TRUE(release("zero", 0));
  EXPECT_EQ(row("zero")->get_i64("value"), 0);
  EXPECT_FALSE(acquire("zero", 0));
}

TEST_P(SemaphoreTest, ExpiryIsNowPlusTheDurationOr120Seconds) {
  const auto now = test_support::whole_seconds(db::now_utc());  // MySQL's datetime keeps whole seconds
  acquire("default", 2, std::nullopt, now);
  acquire("minute", 2, std::chrono::seconds(60), now);
  EXPECT_EQ(row("default")->get_timestamp("expires_at"), now + 120s);
  EXPECT_EQ(row("minute")->get_timestamp("expires_at"), now + 60s);
  EXPECT_EQ(row("minute")->get_timestamp("created_at"), now);
  EXPECT_EQ(row("minute")->get_timestamp("updated_at"), now);
  // Acquiring again moves expires_at to the new now plus the duration (now + 5 + 60) and updates
  // updated_at.
  acquire("minute", 2, std::chrono::seconds(60), now + 5s);
  EXPECT_EQ(row("minute")->get_timestamp("expires_at"), now + 65s);
  EXPECT_EQ(row("minute")->get_timestamp("updated_at"), now + 5s);
}

TEST_P(SemaphoreTest, ConcurrentHoldersNeverExceedTheLimit) {
  constexpr int kLimit = 2;
  std::atomic<int> holders{0}, peak{0}, granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // Each acquire and release runs in its own transaction, with retries on deadlock both
        // inside run_transaction and around it.
        const bool got = test_support::retry_while_deadlocked([&] {
          return db::run_transaction(
              *pool_, [&](db::Connection& tx) { return acquire_semaphore(tx, tables_, "shared", kLimit, db::now_utc()); },
              {.retry = &db::retry_deadlocks()});
        });
        if (!got) continue;
        ++granted;
        // holders goes up after a granted acquire and down before the release, so peak records how
        // many threads held a slot at the same time.
        const int now = ++holders;
        int seen = peak.load();
        // A compare-exchange loop raises peak only while the new count is higher; a failed
        // exchange reloads seen and tries again.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(2ms);
        --holders;
        test_support::retry_while_deadlocked([&] {
          db::run_transaction(
              *pool_, [&](db::Connection& tx) { release_semaphore(tx, tables_, "shared", kLimit, db::now_utc()); },
              {.retry = &db::retry_deadlocks()});
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(peak.load(), kLimit);
  EXPECT_GT(granted.load(), 0);
  // Every granted slot is released, so all kLimit slots are free again at the end.
  EXPECT_EQ(row("shared")->get_i64("value"), kLimit);
}

// Runs every SemaphoreTest on each backend from all_backends(), named by backend_label.
INSTANTIATE_TEST_SUITE_P(AllBackends, SemaphoreTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

TEST(SolveRetryAt, SpreadsThrottledJobsAcrossTheWindow) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // A fixed instant in epoch seconds, so every expected time can be written exactly.
  const std::int64_t T = 1'700'000'000;
  auto at = [](std::int64_t secs, std::int64_t ms = 0) { return db::Timestamp{seconds(secs)} + milliseconds(ms); };
  // The fields map in order to solve_retry_at's arguments around T. The expected times show a base
  // of T plus the excess fraction of the window (3 of 10 times 60 s gives 18 s). No earlier than T
  // + 1 s, it is shifted by window/1000 ms times the id's magnitude modulo 1000. So 1234 and -1234
  // each add 234 × 60 ms, while 1000 adds nothing.
  struct Case {
    std::int32_t prev, limit;
    double estimate;
    std::int64_t window, next_start, job_id;
    db::Timestamp expected;
  } cases[] = {
      {10, 5, 8.0, 60, T + 60, 1234, at(T + 18, 14040)},  // excess 3 of 10: 18 s, spread 234 x 60 ms
      {0, 5, 8.0, 60, T + 45, 0, at(T + 45)},             // no previous window: the next window
      {0, 5, 8.0, 60, T - 5, 1000, at(T + 1)},            // never earlier than now + 1 s
      {10, 5, 4.0, 60, T + 60, -1000, at(T + 1)},         // no excess
      {10, 5, 4.0, 60, T + 60, -1234, at(T + 1, 14040)},  // negative ids spread like positive ones
      {2, 1, 100.0, 60, T + 60, 1, at(T + 60, 60)},       // fraction capped at 1
      {10, 5, std::nan(""), 60, T + 60, 0, at(T + 1)},    // NaN excess counts 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(solve_retry_at(c.prev, c.limit, c.estimate, T, c.window, c.next_start, c.job_id), c.expected)
        << c.prev << " " << c.estimate << " " << c.job_id;
  }
  try {
    // With prev 0 the result is taken from next_start, and 2^60 seconds lies far beyond any valid
    // timestamp, so the call must throw instead of returning.
    solve_retry_at(0, 1, 0, T, 60, std::int64_t{1} << 60, 0);
    ADD_FAILURE() << "a retry time past the year 9999";
  } catch (const TavrinError& e) {
    EXPECT_EQ(e.debug_string(), R"(Transaction("Custom Error: rate-limit: invalid retry_at timestamp"))");
  }
}

}  // namespace
}  // namespace tavrin::semaphore
