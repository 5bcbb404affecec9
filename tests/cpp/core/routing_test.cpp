// Where a stored job waits: ready, scheduled, blocked or discarded.
#include <gtest/gtest.h>

#include <chrono>

#include "core/enqueue_fixture.hpp"
#include "core/route_job.hpp"
#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "logging/capture.hpp"
#include "query_builder/jobs.hpp"

namespace tavrin::core::test {
namespace {

using namespace std::chrono_literals;
using context::ConcurrencyConflict;

// Uses EnqueueTest's tables, context and engine as they are.
class RoutingTest : public EnqueueTest {};

// Cases run in order on the same tables, each with its own key, so slots taken for one case leave
// the others alone. A keyed job due later takes no slot, so its key has no semaphore value yet.
TEST_P(RoutingTest, EnqueuedJobsGoWhereTheirTimeKeyAndSlotsSay) {
  struct Case {
    const char* name;
    std::chrono::seconds due_in;
    std::optional<std::string> key;
    std::optional<std::int32_t> limit;
    ConcurrencyConflict on_conflict;
    int slots_taken;
    JobDestination expected;
    std::optional<std::int64_t> semaphore_after;
  } cases[] = {
      {"no key", 0s, std::nullopt, std::nullopt, ConcurrencyConflict::Block, 0, JobDestination::Ready, std::nullopt},
      {"empty key", 0s, "", 3, ConcurrencyConflict::Block, 0, JobDestination::Ready, std::nullopt},
      {"due later, keyed", 3600s, "later", 1, ConcurrencyConflict::Block, 0, JobDestination::Scheduled, std::nullopt},
      {"free slot", 0s, "free", 2, ConcurrencyConflict::Block, 1, JobDestination::Ready, 0},
      {"no slot, block", 0s, "full-b", 2, ConcurrencyConflict::Block, 2, JobDestination::Blocked, 0},
      {"no slot, discard", 0s, "full-d", 2, ConcurrencyConflict::Discard, 2, JobDestination::Discarded, 0},
      {"no limit means one", 0s, "one", std::nullopt, ConcurrencyConflict::Block, 1, JobDestination::Blocked, 0},
      {"past due", -60s, "past", 1, ConcurrencyConflict::Block, 0, JobDestination::Ready, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes `slots_taken` of the limit (1 when unset). For "free slot", one of two is taken, the
    // enqueue takes the second and the value reads 0. For "no limit means one", the single slot is
    // already gone and the job is blocked.
    if (c.slots_taken) take_slots(*c.key, c.limit.value_or(1), c.slots_taken);
    JobRecord job = record();
    job.scheduled_at += c.due_in;
    job.concurrency_key = c.key;
    job.concurrency_limit = c.limit;
    job.concurrency_on_conflict = c.on_conflict;

    const auto row = tavrin_->perform_later(job, db::now_utc());

    EXPECT_EQ(destination_of(row.id), c.expected);
    EXPECT_EQ(row.scheduled_at, job.scheduled_at);
    // An empty key is no key at all.
    EXPECT_EQ(row.concurrency_key, c.key && !c.key->empty() ? c.key : std::nullopt);
    // Only a non-empty key has a semaphore row to check.
    if (c.key && !c.key->empty()) {
      EXPECT_EQ(semaphore_value(*c.key), c.semaphore_after);
    }
  }
}

// With the default period set to 90 seconds, the blocked execution expires about 90 seconds after
// enqueue. The one blocked row is the only row, so the SELECT needs no filter.
TEST_P(RoutingTest, BlockedJobsExpireAfterTheConcurrencyPeriod) {
  take_slots("period", 1, 1);
  ctx_->settings.default_concurrency_control_period = Duration::seconds(90);
  JobRecord job = record();
  job.concurrency_key = "period";
  const auto start = db::now_utc();
  const auto row = tavrin_->perform_later(job, db::now_utc());
  auto c = conn();
  const auto expires = c->query_one(fmt::format("SELECT {} FROM {}", db::quote_ident(backend(), "expires_at"),
                                                db::quote_ident(backend(), tables_.blocked_executions)))
                           ->get_timestamp("expires_at");
  EXPECT_EQ(destination_of(row.id), JobDestination::Blocked);
  // The 88 to 92 second window allows for clock reads before and inside the enqueue.
  EXPECT_GT(expires - start, 88s);
  EXPECT_LT(expires - start, 92s);
}

TEST_P(RoutingTest, AJobDueExactlyNowIsDueAndOneSecondLaterIsScheduled) {
  // Whole seconds keep `now + offset` exact on MySQL.
  const auto now = test_support::whole_seconds(db::now_utc());
  for (const auto& [offset, expected] : {std::pair{0s, JobDestination::Ready}, std::pair{1s, JobDestination::Scheduled}}) {
    const auto destination = db::run_transaction(*pool_, [&](db::Connection& tx) {
      query_builder::jobs::NewJob new_job;
      new_job.queue_name = "default";
      new_job.class_name = "TestJob";
      const auto row = query_builder::jobs::insert_returning(tx, tables_, new_job, now);
      // route_job is called directly, with key "edge" and a default ConcurrencyRule. A
      // scheduled_at equal to `now` counts as due, and one second later counts as scheduled.
      return route_job(tx, tables_, row, now + offset, "edge", ConcurrencyRule{}, now);
    });
    EXPECT_EQ(destination, expected);
  }
  // Only the due job took a slot.
  EXPECT_EQ(semaphore_value("edge"), 0);
}

// A Block conflict is logged at INFO and a Discard conflict at WARN, one line each. The limit 1
// and 60s come from a job that sets neither a limit nor a period.
TEST_P(RoutingTest, RefusedSlotsAreLoggedWithClassKeyLimitAndPeriod) {
  struct Case {
    ConcurrencyConflict on_conflict;
    const char* level;
    const char* message;
  } cases[] = {
      {ConcurrencyConflict::Block, "INFO", R"(Job `Mailer' blocked due to: {key="Mailer/42", limit=1, duration=60s})"},
      {ConcurrencyConflict::Discard, "WARN", R"(Job `Mailer' discarded due to: {key="Mailer/42", limit=1, duration=60s})"},
  };
  // The key's one slot is taken once. A blocked or discarded job takes no slot, so the second case
  // still finds the key full.
  take_slots("Mailer/42", 1, 1);
  for (const auto& c : cases) {
    logging::LogCapture capture(*logging::Filter::parse("info"));
    JobRecord job = record();
    job.class_name = "Mailer";
    job.concurrency_key = "Mailer/42";
    job.concurrency_on_conflict = c.on_conflict;
    tavrin_->perform_later(job, db::now_utc());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.level), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(AllBackends, RoutingTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::core::test
