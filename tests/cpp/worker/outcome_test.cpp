// Storing a job's outcome: one transaction per try, the emergency path when
// no try succeeds, and the claim never left behind.
#include <gtest/gtest.h>

#include <atomic>

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "query_builder/semaphores.hpp"
#include "support/job_tables_fixture.hpp"
#include "support/test_context.hpp"
#include "transitions/emergency_cleanup.hpp"
#include "worker/execution.hpp"

namespace tavrin::worker {
namespace {

namespace qb = query_builder;
using test_support::JobTablesTest;

class OutcomeTest : public JobTablesTest {
 protected:
  void SetUp() override {
    JobTablesTest::SetUp();
    ctx_ = test_support::test_context(pool_, tables_);
  }

  // A job of class Job claimed by this process and in flight.
  std::unique_ptr<Execution> claimed_execution(const std::optional<std::string>& concurrency_key = std::nullopt,
                                               std::shared_ptr<context::AppContext> ctx = nullptr) {
    if (!ctx) ctx = ctx_;
    auto c = conn();
    qb::jobs::NewJob job{.queue_name = "default", .class_name = "Job", .arguments = R"({"arguments":[],"executions":0})",
                         .concurrency_key = concurrency_key};
    const std::int64_t job_id = qb::jobs::insert(*c, tables_, job, db::now_utc());
    const qb::claimed_executions::ClaimEntry entry{job_id, std::nullopt, db::now_utc()};
    const auto claimed = qb::claimed_executions::insert_all_returning(*c, tables_, std::span(&entry, 1)).at(0);
    auto runnable = std::make_shared<context::Runnable>();
    runnable->class_name = "Job";
    auto execution = std::make_unique<Execution>(ctx, exclusive_owner_, claimed,
                                                 *qb::jobs::find_by_id(*c, tables_, job_id), std::move(runnable));
    execution->set_retry_sleep_for_test([](std::chrono::milliseconds) {});
    ctx->ledger_set(claimed.id, context::ClaimState::InFlight);
    return execution;
  }

  bool claim_exists(const Execution& execution) {
    auto c = conn();
    return qb::claimed_executions::find_by_id(*c, tables_, execution.claimed().id).has_value();
  }
  qb::jobs::Model job_row(std::int64_t id) {
    auto c = conn();
    return *qb::jobs::find_by_id(*c, tables_, id);
  }
  std::optional<std::string> failure_text(std::int64_t job_id) {
    auto c = conn();
    const auto failed = qb::failed_executions::find_by_job_id(*c, tables_, job_id);
    return failed ? failed->error : std::nullopt;
  }
  std::optional<context::ClaimState> ledger_state(const Execution& execution) {
    const auto snapshot = execution.context()->ledger_snapshot();
    const auto it = snapshot.find(execution.claimed().id);
    if (it == snapshot.end()) return std::nullopt;
    return it->second;
  }
  std::int64_t semaphore_value(const std::string& key) {
    auto c = conn();
    const auto rows = c->query(fmt::format("SELECT value FROM {} WHERE {} = '{}'", tables_.semaphores,
                                           backend() == db::Backend::MySql ? "`key`" : "\"key\"", key));
    return rows.empty() ? -1 : rows.at(0).get_i64("value");
  }
  void set_semaphore(const std::string& key, std::int64_t value) {
    auto c = conn();
    const auto expiry = db::now_utc() + std::chrono::minutes(5);
    qb::semaphores::insert_if_absent(*c, tables_, key, value, expiry, db::now_utc());
  }
  // The same context with one table renamed to one that does not exist.
  std::shared_ptr<context::AppContext> context_with_missing(std::string qb::TableConfig::*table) {
    qb::TableConfig broken = tables_;
    broken.*table = prefix_ + "_missing";
    return test_support::test_context(pool_, broken);
  }

  std::shared_ptr<context::AppContext> ctx_;
  std::shared_ptr<transitions::ExclusiveOwner> exclusive_owner_ = std::make_shared<transitions::ExclusiveOwner>();
};

TEST_P(OutcomeTest, SuccessFinishesTheJobAndSettlesTheClaim) {
  auto execution = claimed_execution();
  EXPECT_FALSE(execution->after_executed(std::nullopt));
  EXPECT_TRUE(job_row(execution->job().id).finished_at);
  EXPECT_FALSE(claim_exists(*execution));
  EXPECT_FALSE(ledger_state(*execution));
  ASSERT_TRUE(execution->metric());
  EXPECT_TRUE(execution->metric()->success);
  EXPECT_EQ(execution->metric()->id, execution->job().id);
}

TEST_P(OutcomeTest, FailureRecordsTheErrorAndTheRaisedCounters) {
  auto execution = claimed_execution();
  execution->job().arguments = R"({"arguments":[],"executions":1})";
  EXPECT_FALSE(execution->after_executed(TavrinError::generic(R"({"message":"boom"})")));
  const auto job = job_row(execution->job().id);
  EXPECT_FALSE(job.finished_at);
  EXPECT_EQ(job.arguments, execution->job().arguments);
  EXPECT_EQ(failure_text(job.id), R"({"message":"boom"})");
  EXPECT_FALSE(claim_exists(*execution));
  EXPECT_FALSE(execution->metric()->success);
}

TEST_P(OutcomeTest, RetryStoresTheFollowUpJobInTheSameCommit) {
  auto execution = claimed_execution(std::string("user/1"));
  const db::Timestamp due = test_support::whole_seconds(db::now_utc() + std::chrono::hours(1));
  execution->outputs.retry_info = transitions::RetryInfo{due, R"({"arguments":[],"executions":1})"};
  EXPECT_FALSE(execution->after_executed(std::nullopt));
  auto c = conn();
  EXPECT_EQ(qb::scheduled_executions::count_all(*c, tables_), 1);
  const auto follow_up = qb::jobs::find_by_id(*c, tables_, execution->job().id + 1);
  ASSERT_TRUE(follow_up);
  EXPECT_EQ(follow_up->arguments, R"({"arguments":[],"executions":1})");
  EXPECT_EQ(follow_up->scheduled_at, due);
  EXPECT_EQ(follow_up->concurrency_key, "user/1");
  EXPECT_EQ(follow_up->class_name, "Job");
  EXPECT_TRUE(job_row(execution->job().id).finished_at);
}

TEST_P(OutcomeTest, FreedConcurrencySlotGoesToTheNextBlockedJob) {
  auto execution = claimed_execution(std::string("k"));
  set_semaphore("k", 0);
  const std::int64_t blocked_job = add_job(*conn(), "Job");
  {
    auto c = conn();
    qb::blocked_executions::insert(*c, tables_, blocked_job, "default", 0, "k",
                                   db::now_utc() + std::chrono::minutes(5), db::now_utc());
  }
  EXPECT_FALSE(execution->after_executed(std::nullopt));
  auto c = conn();
  EXPECT_EQ(qb::blocked_executions::count_all(*c, tables_, std::nullopt, std::nullopt), 0);
  EXPECT_EQ(qb::ready_executions::count_by_queue(*c, tables_).at("default"), 1);
  EXPECT_EQ(semaphore_value("k"), 0);
}

TEST_P(OutcomeTest, AnEmptyConcurrencyKeyReleasesNothing) {
  auto execution = claimed_execution(std::string(""));
  set_semaphore("", 0);
  EXPECT_FALSE(execution->after_executed(std::nullopt));
  EXPECT_EQ(semaphore_value(""), 0);
}

TEST_P(OutcomeTest, AClaimDeletedElsewhereEndsAsSuccessWithNothingWritten) {
  auto execution = claimed_execution();
  {
    auto c = conn();
    qb::claimed_executions::delete_by_id(*c, tables_, execution->claimed().id);
  }
  EXPECT_FALSE(execution->after_executed(std::nullopt));
  EXPECT_FALSE(job_row(execution->job().id).finished_at);
  EXPECT_FALSE(ledger_state(*execution));
}

// A failed semaphore statement rolls back to its savepoint; on PostgreSQL it
// would otherwise abort the transaction and COMMIT would roll back everything.
TEST_P(OutcomeTest, AFailedSemaphoreReleaseStillCommitsTheOutcome) {
  auto ctx = context_with_missing(&qb::TableConfig::semaphores);
  auto execution = claimed_execution(std::string("k"), ctx);
  EXPECT_FALSE(execution->after_executed(std::nullopt));
  EXPECT_TRUE(job_row(execution->job().id).finished_at);
  EXPECT_FALSE(claim_exists(*execution));
}

// Every try fails in the body, and so does failing the claim: the claim stays,
// in progress, with its queue slot, until a later clean-up can store the
// failure. Deleted alone, it would leave a job no sweep or retry ever finds.
TEST_P(OutcomeTest, BodyFailuresLeaveTheClaimUntilItsFailureCanBeStored) {
  auto ctx = context_with_missing(&qb::TableConfig::failed_executions);
  ctx->settings.experimental_queue_concurrency = {{"default", 2}};
  set_semaphore("queue:default", 0);
  auto execution = claimed_execution(std::nullopt, ctx);
  const auto result = execution->after_executed(TavrinError::generic("boom"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->message().starts_with("Transaction error: Database error during job processing: "))
      << result->message();
  EXPECT_TRUE(claim_exists(*execution));
  EXPECT_EQ(ledger_state(*execution), context::ClaimState::CleanupPending);
  EXPECT_FALSE(job_row(execution->job().id).finished_at);
  EXPECT_EQ(semaphore_value("queue:default"), 0);

  ctx->table_config.failed_executions = tables_.failed_executions;  // the server takes writes again
  EXPECT_TRUE(transitions::retry_pending_cleanup(*ctx, execution->claimed().id));
  EXPECT_FALSE(claim_exists(*execution));
  EXPECT_FALSE(ledger_state(*execution));
  EXPECT_EQ(failure_text(execution->job().id), transitions::kEmergencyErrorText);
  EXPECT_EQ(semaphore_value("queue:default"), 1);
}

// While it lives, `apply` runs on every SQLite connection the process opens.
class OnNewSqliteConnections {
 public:
  using Apply = int (*)(sqlite3*, const char**, const sqlite3_api_routines*);
  explicit OnNewSqliteConnections(Apply apply) : apply_(apply) {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(apply_));
  }
  ~OnNewSqliteConnections() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(apply_)); }
  OnNewSqliteConnections(const OnNewSqliteConnections&) = delete;
  OnNewSqliteConnections& operator=(const OnNewSqliteConnections&) = delete;

 private:
  Apply apply_;
};

// SQLite's page limit holds for one connection only, and a connection whose
// transaction a full disk rolled back is replaced: while this lives, every
// connection the process opens gets the limit.
class PageLimitOfNewConnections {
 public:
  explicit PageLimitOfNewConnections(std::int64_t pages) : hook_(apply) { limit_ = pages; }
  ~PageLimitOfNewConnections() { limit_ = 0; }

 private:
  static int apply(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_exec(db, fmt::format("PRAGMA max_page_count = {}", limit_.load()).c_str(), nullptr, nullptr, nullptr);
    return SQLITE_OK;
  }
  static inline std::atomic<std::int64_t> limit_{0};
  OnNewSqliteConnections hook_;
};

// A PostgreSQL trigger on the jobs table that runs `action` (PL/pgSQL) before
// each update, with `n` the update's number from 1: a sequence counts them,
// so an update whose transaction rolls back still counts.
class PgJobUpdateTrigger {
 public:
  PgJobUpdateTrigger(std::shared_ptr<db::Pool> pool, std::string name, const std::string& jobs,
                     const std::string& action)
      : pool_(std::move(pool)), name_(std::move(name)) {
    auto c = pool_->acquire();
    c->execute(fmt::format("CREATE SEQUENCE {}_seq", name_));
    c->execute(fmt::format("CREATE FUNCTION {0}_fn() RETURNS trigger AS $$ DECLARE n bigint := nextval('{0}_seq'); "
                           "BEGIN {1} RETURN NEW; END $$ LANGUAGE plpgsql",
                           name_, action));
    c->execute(
        fmt::format("CREATE TRIGGER {0} BEFORE UPDATE ON {1} FOR EACH ROW EXECUTE FUNCTION {0}_fn()", name_, jobs));
  }
  ~PgJobUpdateTrigger() {
    auto c = pool_->acquire();
    c->execute(fmt::format("DROP FUNCTION {}_fn() CASCADE", name_));
    c->execute(fmt::format("DROP SEQUENCE {}_seq", name_));
  }
  PgJobUpdateTrigger(const PgJobUpdateTrigger&) = delete;
  PgJobUpdateTrigger& operator=(const PgJobUpdateTrigger&) = delete;

  std::int64_t updates() const {
    auto c = pool_->acquire();
    return c->query_one(fmt::format("SELECT CASE WHEN is_called THEN last_value ELSE 0 END AS n FROM {}_seq", name_))
        ->get_i64("n");
  }

 private:
  std::shared_ptr<db::Pool> pool_;
  std::string name_;
};

// A server that refuses the first `count` updates of the jobs table, from any
// connection. The count lives outside every transaction (a sequence, a
// non-transactional table, a function of this process), so a refused update
// that rolls back still counts. Use it through pool(): on SQLite only
// connections opened after it know the function.
class RefusedJobUpdates {
 public:
  RefusedJobUpdates(const std::shared_ptr<db::Pool>& pool, const std::string& name, const std::string& jobs,
                    std::int64_t count)
      : name_(name), backend_(pool->backend()), pool_(pool) {
    if (backend_ == db::Backend::Postgres) {
      pg_.emplace(pool, name, jobs, fmt::format("IF n <= {} THEN RAISE EXCEPTION 'refused'; END IF;", count));
    } else if (backend_ == db::Backend::MySql) {
      auto c = pool->acquire();
      c->execute(fmt::format("CREATE TABLE {}_count (n INT) ENGINE=MyISAM", name));
      c->execute(fmt::format("INSERT INTO {}_count VALUES (0)", name));
      c->execute(fmt::format("CREATE TRIGGER {0} BEFORE UPDATE ON {1} FOR EACH ROW BEGIN "
                             "UPDATE {0}_count SET n = n + 1; "
                             "IF (SELECT n FROM {0}_count) <= {2} THEN SIGNAL SQLSTATE '45000' "
                             "SET MESSAGE_TEXT = 'refused'; END IF; END",
                             name, jobs, count));
    } else {
      remaining_ = count_ = count;
      hook_.emplace(define_refused);
      pool->acquire()->execute(fmt::format(
          "CREATE TRIGGER {} BEFORE UPDATE ON {} WHEN tavrin_test_refused() BEGIN SELECT RAISE(ABORT, 'refused'); END",
          name, jobs));
      pool_ = pool->companion({}, std::chrono::seconds(30));  // opened after the hook: they know the function
    }
  }
  ~RefusedJobUpdates() {
    if (pg_) return;
    auto c = pool_->acquire();
    c->execute(fmt::format("DROP TRIGGER {}", name_));
    if (backend_ == db::Backend::MySql) c->execute(fmt::format("DROP TABLE {}_count", name_));
  }
  RefusedJobUpdates(const RefusedJobUpdates&) = delete;
  RefusedJobUpdates& operator=(const RefusedJobUpdates&) = delete;

  const std::shared_ptr<db::Pool>& pool() const { return pool_; }
  // How many updates reached the table, refused or not.
  std::int64_t updates() const {
    if (pg_) return pg_->updates();
    if (backend_ == db::Backend::Sqlite) return count_ - remaining_;
    auto c = pool_->acquire();
    return c->query_one(fmt::format("SELECT n FROM {}_count", name_))->get_i64("n");
  }

 private:
  static void refused(sqlite3_context* call, int, sqlite3_value**) {
    sqlite3_result_int(call, remaining_.fetch_sub(1) > 0 ? 1 : 0);
  }
  static int define_refused(sqlite3* db, const char**, const sqlite3_api_routines*) {
    return sqlite3_create_function(db, "tavrin_test_refused", 0, SQLITE_UTF8, nullptr, refused, nullptr, nullptr);
  }
  static inline std::atomic<std::int64_t> remaining_{0};
  static inline std::int64_t count_ = 0;

  std::string name_;
  db::Backend backend_;
  std::shared_ptr<db::Pool> pool_;
  std::optional<PgJobUpdateTrigger> pg_;
  std::optional<OnNewSqliteConnections> hook_;
};

// The server refuses the outcome through every try and takes writes again by
// the emergency step, as it does when it comes back from an outage while that
// step waits for a connection: what the run did is stored there, never the
// fixed failure, and the caller is told it was stored.
TEST_P(OutcomeTest, AnOutcomeTheServerTakesAgainAtTheEmergencyStepIsTheRunsOwn) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failed run" : "finished run");
    RefusedJobUpdates refused(pool_, fmt::format("{}_refuse{}", prefix_, int{failed}), tables_.jobs, 4);  // the four tries
    auto ctx = test_support::test_context(refused.pool(), tables_);
    auto execution = claimed_execution(std::nullopt, ctx);
    EXPECT_FALSE(execution->after_executed(failed ? std::optional(TavrinError::generic("boom")) : std::nullopt));
    EXPECT_FALSE(claim_exists(*execution));
    EXPECT_FALSE(ledger_state(*execution));
    EXPECT_EQ(job_row(execution->job().id).finished_at.has_value(), !failed);
    const auto text = failure_text(execution->job().id);
    EXPECT_EQ(text.has_value(), failed);
    if (text) EXPECT_NE(text->find("boom"), std::string::npos) << *text;
    EXPECT_EQ(refused.updates(), 5);  // the four tries, then the emergency step's
  }
}

// The claim is gone by the emergency step (a try whose COMMIT went unanswered
// did commit, or someone else resolved it): nothing is written, and the
// outcome stands as it does for a try that finds the claim gone.
TEST_P(OutcomeTest, AClaimGoneByTheEmergencyStepIsLeftAlone) {
  auto execution = claimed_execution();
  {
    auto c = conn();
    qb::claimed_executions::delete_by_id(*c, tables_, execution->claimed().id);
  }
  transitions::OutcomeValues values;
  values.job = execution->job();
  values.claimed_id = execution->claimed().id;
  EXPECT_TRUE(transitions::emergency_cleanup(*ctx_, values));
  EXPECT_FALSE(job_row(execution->job().id).finished_at);
  EXPECT_FALSE(failure_text(execution->job().id));
  EXPECT_FALSE(ledger_state(*execution));
}

// The emergency step's connection is lost while it stores the outcome: the
// server did not refuse it, so no fixed failure stands in for it. The claim
// stays with the run's outcome, which the maintenance stores once it can.
TEST_P(OutcomeTest, AConnectionLostAtTheEmergencyStepKeepsTheRunsOutcomePending) {
  if (backend() != db::Backend::Postgres) GTEST_SKIP() << "only PostgreSQL lets a statement end its own session";
  const PgJobUpdateTrigger lose(pool_, prefix_ + "_lose", tables_.jobs,
                                "IF n <= 4 THEN RAISE EXCEPTION 'refused'; END IF; "
                                "IF n = 5 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;");
  // A failed run: its outcome is a transaction, whose lost connection cannot
  // even end it.
  auto execution = claimed_execution();
  EXPECT_TRUE(execution->after_executed(TavrinError::generic("boom")));
  EXPECT_TRUE(claim_exists(*execution));
  EXPECT_FALSE(failure_text(execution->job().id));
  EXPECT_EQ(ledger_state(*execution), context::ClaimState::CleanupPending);
  const auto pending = ctx_->claim_ledger->pending_outcomes();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.at(0).first, execution->claimed().id);

  EXPECT_TRUE(pending.at(0).second(*ctx_, std::chrono::steady_clock::now()));
  EXPECT_FALSE(claim_exists(*execution));
  const auto text = failure_text(execution->job().id);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("boom"), std::string::npos) << *text;
  EXPECT_EQ(lose.updates(), 6);
}

// Still refused there, the outcome gives way to the fixed failure, which the
// server takes: the job does not stay in progress.
TEST_P(OutcomeTest, AnOutcomeStillRefusedAtTheEmergencyStepGivesWayToTheFixedFailure) {
  RefusedJobUpdates refused(pool_, prefix_ + "_refuse", tables_.jobs, 1'000'000);
  auto ctx = test_support::test_context(refused.pool(), tables_);
  auto execution = claimed_execution(std::nullopt, ctx);
  const auto result = execution->after_executed(std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->message().starts_with("Transaction error: Database error during job processing: "))
      << result->message();
  EXPECT_FALSE(claim_exists(*execution));
  EXPECT_FALSE(ledger_state(*execution));
  EXPECT_FALSE(job_row(execution->job().id).finished_at);
  EXPECT_EQ(failure_text(execution->job().id), transitions::kEmergencyErrorText);
  EXPECT_EQ(refused.updates(), 5);  // the emergency step tried the run's outcome first
}

// A full disk: no try can store the outcome and no clean-up can store the
// failure, so the claim stays; once there is room again, the pending
// clean-up fails the job.
TEST_P(OutcomeTest, AFullDiskLeavesTheClaimUntilThereIsRoom) {
  if (backend() != db::Backend::Sqlite) GTEST_SKIP() << "a page limit is SQLite's";
  std::vector<std::int64_t> fillers;
  for (int i = 0; i < 3000; ++i) fillers.push_back(add_job(*conn(), "Filler"));
  // Connections opened from here on only: the pool's idle ones have no limit.
  auto fresh = pool_->companion({}, std::chrono::seconds(30));
  auto ctx = test_support::test_context(fresh, tables_);
  auto execution = claimed_execution(std::nullopt, ctx);  // its job's id comes last, where the failed rows go
  std::optional<PageLimitOfNewConnections> full;
  {
    auto fill = fresh->acquire();
    const std::int64_t pages = fill->query_one("PRAGMA page_count")->get_i64("page_count");
    full.emplace(pages);
    fill->execute(fmt::format("PRAGMA max_page_count = {}", pages));
    // Failed rows of every size until none fits, so the job's own one cannot either.
    auto filler = fillers.begin();
    for (const std::size_t size : {3000, 600, 100, 20, 1}) {
      try {
        for (; filler != fillers.end(); ++filler)
          qb::failed_executions::insert(*fill, tables_, *filler, std::string(size, 'x'), db::now_utc());
      } catch (const db::DbError& error) {
        ASSERT_NE(std::string(error.what()).find("database or disk is full"), std::string::npos) << error.what();
      }
    }
    ASSERT_NE(filler, fillers.end()) << "never full";
  }

  EXPECT_TRUE(execution->after_executed(TavrinError::generic("boom")));
  EXPECT_TRUE(claim_exists(*execution));
  EXPECT_EQ(ledger_state(*execution), context::ClaimState::CleanupPending);
  EXPECT_FALSE(failure_text(execution->job().id));
  EXPECT_FALSE(transitions::retry_pending_cleanup(*ctx, execution->claimed().id));

  full.reset();
  ctx->shared_connection = pool_->companion({}, std::chrono::seconds(30));
  EXPECT_TRUE(transitions::retry_pending_cleanup(*ctx, execution->claimed().id));
  EXPECT_FALSE(claim_exists(*execution));
  EXPECT_EQ(failure_text(execution->job().id), transitions::kEmergencyErrorText);
}

// A COMMIT that fails is a failed try: nothing of it is stored.
TEST_P(OutcomeTest, CommitFailuresEndInTheEmergencyPath) {
  auto c = conn();
  const std::string guard = prefix_ + "_guard";
  if (backend() == db::Backend::Postgres) {
    c->execute(fmt::format(
        "CREATE FUNCTION {0}_fail() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused at commit'; END $$ "
        "LANGUAGE plpgsql",
        guard));
    c->execute(fmt::format("CREATE CONSTRAINT TRIGGER {0} AFTER UPDATE ON {1} DEFERRABLE INITIALLY DEFERRED "
                           "FOR EACH ROW EXECUTE FUNCTION {0}_fail()",
                           guard, tables_.jobs));
  } else if (backend() == db::Backend::Sqlite) {
    c->execute(fmt::format("CREATE TABLE {}_parent (id INTEGER PRIMARY KEY)", guard));
    c->execute(fmt::format(
        "CREATE TABLE {0} (ref INTEGER REFERENCES {0}_parent(id) DEFERRABLE INITIALLY DEFERRED)", guard));
    c->execute(fmt::format("CREATE TRIGGER {0}_t AFTER UPDATE ON {1} BEGIN INSERT INTO {0} VALUES (7); END", guard,
                           tables_.jobs));
  } else {
    GTEST_SKIP() << "MySQL checks every constraint at once; no COMMIT can be made to fail from SQL";
  }
  auto execution = claimed_execution();
  ASSERT_TRUE(execution->after_executed(std::nullopt));
  EXPECT_FALSE(job_row(execution->job().id).finished_at);
  EXPECT_EQ(failure_text(execution->job().id), transitions::kEmergencyErrorText);
  EXPECT_FALSE(claim_exists(*execution));
  EXPECT_FALSE(ledger_state(*execution));
  if (backend() == db::Backend::Postgres) {
    c->execute(fmt::format("DROP TRIGGER {} ON {}", guard, tables_.jobs));
    c->execute(fmt::format("DROP FUNCTION {}_fail()", guard));
  }
}

// The first try loses its connection in the middle of the body; the next try
// takes another connection and stores the outcome once.
TEST_P(OutcomeTest, ALostConnectionIsRetriedOnAFreshOne) {
  if (backend() != db::Backend::Postgres) {
    GTEST_SKIP() << "only PostgreSQL lets a statement end its own session";
  }
  const PgJobUpdateTrigger drop(pool_, prefix_ + "_drop", tables_.jobs,
                                "IF n = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;");
  auto execution = claimed_execution();
  EXPECT_FALSE(execution->after_executed(std::nullopt));
  EXPECT_TRUE(job_row(execution->job().id).finished_at);
  EXPECT_FALSE(claim_exists(*execution));
  EXPECT_FALSE(ledger_state(*execution));
  // Two tries reached the jobs row: the first one's session was ended.
  EXPECT_EQ(drop.updates(), 2);
}

// Without any connection the claim cannot be touched: it stays, marked
// clean-up pending, until the worker's maintenance settles it.
TEST_P(OutcomeTest, NoConnectionLeavesTheClaimPendingForMaintenance) {
  context::ConnectOptions unreachable;
  unreachable.config = test_support::test_config(backend());
  unreachable.config.port = 1;
  unreachable.config.sqlite_path = "/nonexistent-dir/none.db";
  unreachable.config.sqlite_create = false;
  auto ctx = std::shared_ptr<context::AppContext>(context::AppContext::create(
      database_url::DatabaseUrl::parse("sqlite::memory:"), nullptr, unreachable, {}));
  ctx->table_config = tables_;
  auto execution = claimed_execution(std::nullopt, ctx);
  ASSERT_TRUE(execution->after_executed(std::nullopt));
  EXPECT_EQ(ledger_state(*execution), context::ClaimState::CleanupPending);
  EXPECT_TRUE(claim_exists(*execution));

  EXPECT_FALSE(transitions::retry_pending_cleanup(*ctx, execution->claimed().id));
  EXPECT_EQ(ledger_state(*execution), context::ClaimState::CleanupPending);
  ctx->shared_connection = pool_;
  EXPECT_TRUE(transitions::retry_pending_cleanup(*ctx, execution->claimed().id));
  EXPECT_FALSE(claim_exists(*execution));
  EXPECT_FALSE(ledger_state(*execution));
  EXPECT_EQ(failure_text(execution->job().id), transitions::kEmergencyErrorText);
}

TEST_P(OutcomeTest, LedgerResolutionFollowsTheClaimRow) {
  auto execution = claimed_execution();
  auto c = conn();
  transitions::resolve_emergency_cleanup_ledger(*ctx_, *c, execution->claimed().id, execution->job().id);
  EXPECT_EQ(ledger_state(*execution), context::ClaimState::CleanupPending);
  qb::claimed_executions::delete_by_id(*c, tables_, execution->claimed().id);
  transitions::resolve_emergency_cleanup_ledger(*ctx_, *c, execution->claimed().id, execution->job().id);
  EXPECT_FALSE(ledger_state(*execution));
}

// A claim that cannot be read may still be there: the run stays on the ledger,
// so the claim pass never gives it back to ready to be run again.
TEST_P(OutcomeTest, AnUnreadableClaimStaysPending) {
  auto execution = claimed_execution();
  auto broken = context_with_missing(&qb::TableConfig::claimed_executions);
  auto c = conn();
  transitions::resolve_emergency_cleanup_ledger(*broken, *c, execution->claimed().id, execution->job().id);
  const auto snapshot = broken->ledger_snapshot();
  ASSERT_TRUE(snapshot.contains(execution->claimed().id));
  EXPECT_EQ(snapshot.at(execution->claimed().id), context::ClaimState::CleanupPending);
}

TEST_P(OutcomeTest, DroppingRemovesOnlyAHandedOutEntryAndItsOwnExclusiveSlot) {
  auto runnable_exclusive = [](Execution& execution) {
    auto runnable = std::make_shared<context::Runnable>(*execution.runnable());
    runnable->exclusive = true;
    return runnable;
  };
  auto in_flight = claimed_execution();
  const std::int64_t id = in_flight->claimed().id;
  auto exclusive = std::make_unique<Execution>(ctx_, exclusive_owner_, in_flight->claimed(), in_flight->job(),
                                               runnable_exclusive(*in_flight));
  ctx_->ledger_set(id, context::ClaimState::HandedOut);  // handed out, never run
  in_flight.reset();
  EXPECT_FALSE(ctx_->ledger_snapshot().contains(id));

  ctx_->ledger_set(id, context::ClaimState::CleanupPending);
  exclusive_owner_->take(id + 1);
  exclusive.reset();
  EXPECT_EQ(ctx_->ledger_snapshot().at(id), context::ClaimState::CleanupPending);
  EXPECT_EQ(exclusive_owner_->get(), id + 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, OutcomeTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

}  // namespace
}  // namespace tavrin::worker
