// The rate-limit gate: window counters, throttled jobs rescheduled or
// discarded, and the slots a throttled job gives back.
#include <gtest/gtest.h>

#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "query_builder/rate_counters.hpp"
#include "query_builder/ready_executions.hpp"
#include "semaphore/rate_token.hpp"
#include "support/claim_fixture.hpp"
#include "transitions/admission_gate.hpp"
#include "transitions/rate_limit_bucket.hpp"
#include "worker/claim.hpp"

namespace tavrin::worker::test {
using test_support::ClaimTest;
namespace {

// Claim fixture run once for each backend, with helpers that set rate limits, claim jobs and read
// back job and schedule rows.
class RateGateTest : public ClaimTest {
 protected:
  // The bucket function is global and may capture a test's locals by reference, so it is reset
  // before the base teardown for the next test.
  void TearDown() override {
    transitions::install_bucket_function(nullptr);
    ClaimTest::TearDown();
  }
  // Replaces any earlier limit for the class under the write lock; the window is in seconds, 60
  // unless given.
  void limit_rate(const std::string& cls, std::int32_t max, context::RateLimitConflict on_throttle,
                  std::uint64_t window = 60) {
    ctx_->rate_limited_classes->write(
        [&](auto& limits) { limits[cls] = context::RateLimitConfig{Duration::seconds(window), max, on_throttle}; });
  }
  // Returns the job ids of the rows claim_jobs hands back, in the order it hands them back, at
  // most n of them.
  std::vector<std::int64_t> claimed_jobs(std::uint64_t n = 10) {
    std::vector<std::int64_t> ids;
    for (const auto& row : claim_jobs(*ctx_, exclusive_owner_, 1, n, {})) ids.push_back(row.job_id);
    return ids;
  }
  // nullopt when the job has no scheduled row, which tells a discarded job from a rescheduled one.
  std::optional<db::Timestamp> scheduled_at(std::int64_t job_id) {
    auto c = conn();
    const auto row = c->query_one(fmt::format("SELECT {} FROM {} WHERE {} = {}", db::quote_ident(backend(), "scheduled_at"),
                                              db::quote_ident(backend(), tables_.scheduled_executions),
                                              db::quote_ident(backend(), "job_id"), ph(1)),
                                  {job_id});
    if (!row) return std::nullopt;
    return row->get_timestamp("scheduled_at");
  }
  // Expects the job row to exist, as query_one's result is dereferenced; true once finished_at is
  // set.
  bool finished(std::int64_t job_id) {
    auto c = conn();
    return c
        ->query_one(fmt::format("SELECT {} FROM {} WHERE {} = {}", db::quote_ident(backend(), "finished_at"),
                                db::quote_ident(backend(), tables_.jobs), db::quote_ident(backend(), "id"), ph(1)),
                    {job_id})
        ->get_opt_timestamp("finished_at")
        .has_value();
  }
  // Epoch seconds on the database server, so the window numbers (seconds / 60) match the ones the
  // gate uses rather than the test host's clock.
  std::int64_t server_now() {
    auto c = conn();
    return query_builder::rate_counters::server_epoch_seconds(*c);
  }
};

// Runs once rescheduling and once discarding, each with a limit of 2 per 60 s window: of three
// limited jobs the first two and the plain job are claimed, and the third is throttled.
TEST_P(RateGateTest, ThrottledJobsAreRescheduledOrDiscardedAndTheRestClaimed) {
  register_class("Limited");
  for (const auto on_throttle : {context::RateLimitConflict::Reschedule, context::RateLimitConflict::Discard}) {
    const bool reschedule = on_throttle == context::RateLimitConflict::Reschedule;
    SCOPED_TRACE(reschedule ? "reschedule" : "discard");
    // The discard pass uses a class of its own, so the counter the first pass filled does not
    // throttle it from the start.
    const std::string cls = reschedule ? "Limited" : "Dropped";
    if (!reschedule) register_class(cls);
    limit_rate(cls, 2, on_throttle);
    const auto plain = add_ready({.priority = 5});
    const auto first = add_ready({.class_name = cls});
    const auto second = add_ready({.class_name = cls});
    const auto third = add_ready({.class_name = cls});

    const auto before = server_now();
    EXPECT_EQ(claimed_jobs(), (std::vector<std::int64_t>{first, second, plain}));

    EXPECT_FALSE(has_row(tables_.ready_executions, third));
    EXPECT_FALSE(has_row(tables_.claimed_executions, third));
    EXPECT_FALSE(has_row(tables_.failed_executions, third));
    if (reschedule) {
      // At the start of the next window, plus the job's spread.
      const auto at = scheduled_at(third);
      ASSERT_TRUE(at.has_value());
      // The start of the window after the one seen before the claim: with before = 1000, 1000 / 60
      // = 16 and the next window starts at 17 × 60 = 1020 s.
      const std::int64_t next_window = (before / 60 + 1) * 60;
      // The spread is 60 ms times the job id modulo 1000: job 1234 gets 234 × 60 = 14040 ms.
      const auto spread = std::chrono::milliseconds(60 * (third % 1000));
      // The bounds allow one window either way, since the claim may have run in a later window
      // than the one before was read in.
      EXPECT_GE(*at, db::Timestamp{std::chrono::seconds(next_window)} + spread - std::chrono::seconds(60));
      EXPECT_LE(*at, db::Timestamp{std::chrono::seconds(next_window + 60)} + spread);
      EXPECT_FALSE(finished(third));
    } else {
      EXPECT_EQ(scheduled_at(third), std::nullopt);
      EXPECT_TRUE(finished(third));
    }
    // The refused attempt left the window's counter as it was (checked when
    // no window boundary passed meanwhile).
    if (const auto after = server_now(); after / 60 == before / 60) {
      // With no bucket function installed, the class name serves as the bucket, and the counter
      // stays at the two admitted jobs.
      EXPECT_EQ(semaphore_value(semaphore::rate_counter_key(cls, cls, after / 60)), 2);
    }
  }
}

// Limited allows one job per window, yet both limited jobs pass because they fall in different
// buckets, and the unlimited class is claimed without counting.
TEST_P(RateGateTest, BucketsCountApartAndClassesWithoutALimitPassFree) {
  register_class("Limited");
  register_class("Free");
  limit_rate("Limited", 1, context::RateLimitConflict::Reschedule);
  transitions::install_bucket_function([](std::span<const transitions::BucketQuery> queries) {
    std::vector<std::string> buckets;
    // A job with no arguments falls in bucket "none".
    for (const auto& query : queries) buckets.push_back(query.arguments->value_or("none"));
    return buckets;
  });
  const auto a = add_ready({.class_name = "Limited"});
  const auto b = add_ready({.class_name = "Limited"});
  {
    auto c = conn();
    // Job b now yields bucket "other", apart from job a's "none".
    c->execute(fmt::format("UPDATE {} SET {} = {} WHERE {} = {}", db::quote_ident(backend(), tables_.jobs),
                           db::quote_ident(backend(), "arguments"), ph(1), db::quote_ident(backend(), "id"), ph(2)),
               {std::string("other"), b});
  }
  const auto free1 = add_ready({.class_name = "Free"});
  const auto free2 = add_ready({.class_name = "Free"});
  EXPECT_EQ(claimed_jobs(), (std::vector<std::int64_t>{a, b, free1, free2}));
}

// The bucket function records the connections in use at each call: one call with none borrowed,
// and the free jobs around the limited one keep their order.
TEST_P(RateGateTest, BucketsAreAskedForWithNoConnectionBorrowedAndTheClaimOrderKept) {
  register_class("Limited");
  register_class("Free");
  limit_rate("Limited", 5, context::RateLimitConflict::Reschedule);
  const auto pool = ctx_->get_db();
  std::vector<std::size_t> borrowed;  // per call of the bucket function
  transitions::install_bucket_function([&](std::span<const transitions::BucketQuery> queries) {
    // size minus idle is the number of connections checked out of the pool.
    borrowed.push_back(pool->size() - pool->idle_count());
    return std::vector<std::string>(queries.size(), "b");
  });
  const auto before = add_ready({.class_name = "Free"});
  const auto limited = add_ready({.class_name = "Limited"});
  const auto after = add_ready({.class_name = "Free"});
  EXPECT_EQ(claimed_jobs(), (std::vector<std::int64_t>{before, limited, after}));
  EXPECT_EQ(borrowed, std::vector<std::size_t>{0});
  // The one limited job counts once in bucket "b" of the current window.
  EXPECT_EQ(semaphore_value(semaphore::rate_counter_key("Limited", "b", server_now() / 60)), 1);
}

// Limited allows one job per window and one concurrent run per key; first takes the window's only
// token, so throttled is rescheduled and its concurrency slot passes to the blocked job waiting on
// the same key.
TEST_P(RateGateTest, AThrottledJobGivesBackItsQueueSlotAndItsConcurrencySlot) {
  register_class("Limited", 1);
  register_class("Other", 1);
  limit_rate("Limited", 1, context::RateLimitConflict::Reschedule);
  ctx_->settings.experimental_queue_concurrency = {{"q", 5}};
  const auto first = add_ready({.queue = "q", .class_name = "Limited", .key = "Limited/k"});
  const auto throttled = add_ready({.queue = "q", .class_name = "Limited", .key = "Limited/k"});
  const auto waiting = add_blocked({.queue = "other", .class_name = "Other", .key = "Limited/k"});
  // Zero leaves no slot free on the key, so the blocked job can only get one by a hand-back.
  set_semaphore("Limited/k", 0);

  {
    // The first job is claimed in its own committed transaction with its bucket already known,
    // which uses up the window before the second claim.
    transitions::ClaimBuckets buckets;
    buckets.know(first, "Limited");
    auto c = conn();
    db::Transaction tx(*c);
    // The claim arguments 1, 1 and the current time are passed as claim_jobs passes them.
    const auto rows = transitions::claim_ready_executions(*ctx_, *c, 1, 1, db::now_utc(), buckets);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().job_id, first);
    tx.commit();
  }
  // The window is full: the throttled job's concurrency slot goes to the
  // blocked job, which the same claim then takes.
  EXPECT_EQ(claimed_jobs(1), std::vector<std::int64_t>{waiting});
  EXPECT_TRUE(scheduled_at(throttled).has_value());
  EXPECT_FALSE(has_row(tables_.blocked_executions, waiting));
  EXPECT_EQ(semaphore_value("queue:q"), 4);  // only the first job holds one
  // The key's value is still zero: the slot handed back went straight to the blocked job.
  EXPECT_EQ(semaphore_value("Limited/k"), 0);
}

// The estimate is previous × share of the window left + current + 1, checked against max halfway
// through window q: 10 × 0.5 + 4 + 1 = 10 is admitted and 10 × 0.5 + 5 + 1 = 11 is refused.
TEST_P(RateGateTest, TheEstimateWeighsThePreviousWindowByWhatIsLeftOfIt) {
  const std::int64_t window = 60;
  const std::int64_t q = 1'000'000;
  // q × 60 + 30 seconds, which is halfway through window q.
  const std::int64_t half = q * window + window / 2;
  struct Case {
    const char* name;
    std::int32_t previous;
    std::int32_t current;
    std::int32_t max;
    bool admitted;
  } cases[] = {
      {"10 before, half the window gone: 0 + 1 + 5", 10, 0, 10, true},
      {"estimate exactly at the limit", 10, 4, 10, true},
      {"one above the limit", 10, 5, 10, false},
      {"fresh window", 0, 0, 1, true},
      {"second in a window of one", 0, 1, 1, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own class, so the counters of one case do not feed the next.
    const std::string cls = fmt::format("C{}", n++);
    const std::string current_key = semaphore::rate_counter_key(cls, "b", q);
    // The previous window's counter is keyed by window number q - 1.
    if (c.previous) set_semaphore(semaphore::rate_counter_key(cls, "b", q - 1), c.previous);
    if (c.current) set_semaphore(current_key, c.current);
    auto conn_ = conn();
    db::Transaction tx(*conn_);
    // The last argument acts as the job id for the spread: 1234 modulo 1000 gives 234.
    const auto retry = semaphore::try_consume_rate_token(*conn_, tables_, {cls, "b", window, c.max, 1234}, half);
    tx.commit();
    // No retry time means the token was taken.
    EXPECT_EQ(!retry.has_value(), c.admitted);
    EXPECT_EQ(semaphore_value(current_key), c.current + (c.admitted ? 1 : 0));
    if (!retry && c.current == 0) {
      auto check = conn();
      const auto row = check->query_one(fmt::format("SELECT {} FROM {} WHERE {} = {}",
                                                    db::quote_ident(backend(), "expires_at"),
                                                    db::quote_ident(backend(), tables_.semaphores),
                                                    db::quote_ident(backend(), "key"), ph(1)),
                                        {current_key});
      // A new counter expires at the start of window q + 2, so it lasts through window q + 1,
      // where it serves as the previous count.
      EXPECT_EQ(row->get_timestamp("expires_at"), db::Timestamp{std::chrono::seconds((q + 2) * window)});
    }
    // The retry for the refused case with no previous count is the start of window q + 1 plus 234
    // × 60 = 14040 ms.
    if (retry && c.previous == 0) {
      // The next window's start plus the job's spread.
      EXPECT_EQ(*retry, db::Timestamp{std::chrono::seconds((q + 1) * window)} + std::chrono::milliseconds(234 * 60));
    }
  }
}

// Queue q allows one run and has none free, so the gate refuses on the queue before it touches the
// rate limit.
TEST_P(RateGateTest, AQueueRefusalCostsNothingOfTheRateWindow) {
  register_class("Limited");
  limit_rate("Limited", 5, context::RateLimitConflict::Reschedule);
  ctx_->settings.experimental_queue_concurrency = {{"q", 1}};
  set_semaphore("queue:q", 0);
  const auto job = add_ready({.queue = "q", .class_name = "Limited"});
  auto c = conn();
  db::Transaction tx(*c);
  transitions::ClaimBuckets buckets;
  transitions::AdmissionGate gate(*ctx_, *c, db::now_utc(), buckets);
  // Id 0 stands for no ready row; the gate reads only the job id and the queue.
  const transitions::ReadyModel candidate{.id = 0, .job_id = job, .queue_name = "q"};
  const transitions::ReadyModel* candidates[] = {&candidate};
  gate.prepare(candidates);
  EXPECT_EQ(gate.gate(candidate), transitions::GateDecision::QueueFull);
  tx.commit();
  // The one row is the queue's semaphore.
  EXPECT_EQ(count(tables_.semaphores), 1);  // no window counter
}

// The first claim fills the one-job window; a second candidate is locked, then its ready row
// deleted, yet the gate still sees it throttled, and the discard then leaves the job unfinished.
TEST_P(RateGateTest, AThrottledCandidateWhoseReadyRowIsGoneIsLeftAlone) {
  register_class("Limited");
  limit_rate("Limited", 1, context::RateLimitConflict::Discard);
  add_ready({.class_name = "Limited"});
  EXPECT_EQ(claimed_jobs().size(), 1u);  // the window is full now
  const auto job = add_ready({.class_name = "Limited"});
  auto c = conn();
  db::Transaction tx(*c);
  const auto candidate = query_builder::ready_executions::find_one_for_update(*c, tables_, std::nullopt, true);
  ASSERT_TRUE(candidate.has_value());
  // Another claimer took the row meanwhile.
  query_builder::ready_executions::delete_by_id(*c, tables_, candidate->id);
  transitions::ClaimBuckets buckets;
  buckets.know(job, "Limited");
  transitions::AdmissionGate gate(*ctx_, *c, db::now_utc(), buckets);
  const transitions::ReadyModel* candidates[] = {&*candidate};
  gate.prepare(candidates);
  EXPECT_TRUE(gate.throttled(*candidate));
  tx.commit();
  EXPECT_FALSE(finished(job));
}

// Every test runs on each backend that all_backends returns.
INSTANTIATE_TEST_SUITE_P(AllBackends, RateGateTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::worker::test
