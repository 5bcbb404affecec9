// Many jobs in one transaction: chunked statements, rows matched to their
// jobs, the same routing as a single enqueue, and all or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/concurrency_duration.hpp"
#include "core/enqueue_all_jobs.hpp"
#include "core/enqueue_fixture.hpp"
#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "error/error.hpp"
#include "query_builder/chunks.hpp"
#include "query_builder/recording_connection.hpp"

namespace tavrin::core::test {
namespace {

using namespace std::chrono_literals;
using context::ConcurrencyConflict;
using Jobs = std::vector<PreparedJob>;

// Chunk sizes per jobs statement and per scheduled statement come from chunk_size for this
// backend. Tests use one job more than a chunk to force a second statement. Tomorrow is cut to
// whole seconds so that it compares equal once stored on a backend that keeps only seconds.
class BulkEnqueueTest : public EnqueueTest {
 protected:
  std::size_t jobs_per_statement() const { return query_builder::chunk_size(backend(), 9); }
  std::size_t scheduled_per_statement() const { return query_builder::chunk_size(backend(), 5); }
  db::Timestamp tomorrow() const { return test_support::whole_seconds(db::now_utc() + 24h); }
};

// One job more than a chunk means two jobs statements, yet each returned row must still sit at its
// job's index. Queue and priority cycle with different periods (3 and 5), so a row paired with the
// wrong job shows up.
TEST_P(BulkEnqueueTest, RowsComeBackInListOrderAcrossChunks) {
  const std::size_t n = jobs_per_statement() + 1;
  auto jobs = std::make_shared<Jobs>();
  for (std::size_t i = 0; i < n; ++i) {
    jobs->push_back(prepared(fmt::format("q{}", i % 3)));
    jobs->back().priority = static_cast<std::int32_t>(i % 5);
  }
  const auto rows = tavrin_->perform_all_later(jobs, db::now_utc());

  ASSERT_EQ(rows.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& job = (*jobs)[i];
    ASSERT_EQ(rows[i].active_job_id, job.active_job_id) << i;
    EXPECT_EQ(rows[i].queue_name, job.queue_name);
    EXPECT_EQ(rows[i].priority, job.priority);
    EXPECT_EQ(rows[i].arguments, job.arguments);  // stored as prepared
    // A job given no time is due at the batch time, which is also its created_at.
    EXPECT_EQ(rows[i].scheduled_at, rows[i].created_at);  // no time given: due at the batch time
  }
  EXPECT_EQ(count(tables_.jobs), static_cast<std::int64_t>(n));
  EXPECT_EQ(count(tables_.ready_executions), static_cast<std::int64_t>(n));
}

TEST_P(BulkEnqueueTest, LargeDocumentsAreSplitBelowThePacketLimit) {
  // 3,000 documents of 8 KB: 24 MB, more than MariaDB accepts in one packet.
  const std::string padding(8000, 'x');
  auto jobs = std::make_shared<Jobs>();
  for (int i = 0; i < 3000; ++i) {
    jobs->push_back(prepared("big"));
    jobs->back().arguments = fmt::format(R"({{"arguments":["{}"],"job_id":"{}"}})", padding, jobs->back().active_job_id);
  }
  // The call must split the 24 MB batch into several statements and still return every row, the
  // last with its document intact.
  const auto rows = tavrin_->perform_all_later(jobs, db::now_utc());
  ASSERT_EQ(rows.size(), jobs->size());
  EXPECT_EQ(rows.back().arguments, jobs->back().arguments);
  EXPECT_EQ(count(tables_.jobs), 3000);
}

// One job per route. "later" is scheduled and creates no semaphore row. "keyed" takes the free
// slot, leaving 0. Both "full" jobs find no slot: one is blocked, and the Discard one is finished
// at once. The empty-key job is routed as plain but stores its key as "".
TEST_P(BulkEnqueueTest, MixedJobsEndAsIfEnqueuedAlone) {
  // One acquire with limit 1 leaves the "full" key with no slot to give.
  take_slots("full", 1, 1);
  Jobs jobs;
  jobs.push_back(prepared("later"));  // due tomorrow, keyed: no slot taken
  jobs.back().scheduled_at = tomorrow();
  jobs.back().concurrency_key = "untouched";
  jobs.push_back(prepared("keyed"));  // free slot
  jobs.back().concurrency_key = "free";
  jobs.push_back(prepared("blocked"));
  jobs.back().concurrency_key = "full";
  jobs.push_back(prepared("discarded"));
  jobs.back().concurrency_key = "full";
  jobs.back().concurrency_on_conflict = ConcurrencyConflict::Discard;
  jobs.push_back(prepared("Q"));  // plain
  jobs.push_back(prepared("Q"));
  jobs.back().concurrency_key = "";  // an empty key is no key

  const auto now = test_support::whole_seconds(db::now_utc());  // MySQL keeps whole seconds
  // Calls enqueue_all_jobs inside one transaction to see ready_queues. It holds only the queues of
  // jobs that went ready: "Q" and "keyed", not "later", "blocked" or "discarded".
  const auto result = db::run_transaction(*pool_, [&](db::Connection& tx) {
    return enqueue_all_jobs(tx, tables_, concurrency_duration(ctx_->settings), jobs, now);
  });

  ASSERT_EQ(result.rows.size(), jobs.size());
  const JobDestination expected[] = {JobDestination::Scheduled, JobDestination::Ready,  JobDestination::Blocked,
                                     JobDestination::Discarded, JobDestination::Ready, JobDestination::Ready};
  for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(destination_of(result.rows[i].id), expected[i]) << i;
  EXPECT_EQ(result.ready_queues, (std::set<std::string>{"Q", "keyed"}));
  EXPECT_EQ(semaphore_value("untouched"), std::nullopt);
  EXPECT_EQ(semaphore_value("free"), 0);
  EXPECT_EQ(semaphore_value("full"), 0);
  EXPECT_EQ(result.rows[0].scheduled_at, jobs[0].scheduled_at);
  EXPECT_EQ(result.rows[5].concurrency_key, std::optional<std::string>(""));  // stored as given
  // One time for the whole batch, in every row it wrote.
  auto c = conn();
  // Each table must hold at least one row, so the time check cannot pass on an empty table. Every
  // row must carry the single batch time.
  for (const auto& table :
       {tables_.jobs, tables_.ready_executions, tables_.scheduled_executions, tables_.blocked_executions}) {
    const auto rows = c->query(fmt::format("SELECT {} FROM {}", db::quote_ident(backend(), "created_at"),
                                           db::quote_ident(backend(), table)));
    EXPECT_FALSE(rows.empty()) << table;
    for (const auto& row : rows) EXPECT_EQ(row.get_timestamp("created_at"), now) << table;
  }
  // Only the first job has a time of its own; all later ones fall back to the batch time.
  for (std::size_t i = 1; i < jobs.size(); ++i) EXPECT_EQ(result.rows[i].scheduled_at, now) << i;
}

// The test runs once per table. For ready_executions the plain job is put in queue "trap", so its
// ready insert fails. Otherwise the last "later" job is, so the insert of the second jobs chunk or
// scheduled chunk fails. In every round, nothing is left behind, not even the semaphore row the
// keyed job created.
TEST_P(BulkEnqueueTest, AFailingStatementLeavesNothingOfTheCall) {
  // Enough jobs due later for two scheduled statements (and so two jobs
  // statements), plus keyed and plain ones; the trapped job is the last one
  // of the statement kind under test.
  const std::size_t later = scheduled_per_statement() + 1;
  for (const auto* table : {&tables_.jobs, &tables_.ready_executions, &tables_.scheduled_executions}) {
    SCOPED_TRACE(*table);
    Jobs jobs;
    jobs.push_back(prepared("keyed"));
    jobs.back().concurrency_key = "atomic";
    jobs.push_back(prepared(*table == tables_.ready_executions ? "trap" : "plain"));
    for (std::size_t i = 0; i < later; ++i) {
      jobs.push_back(prepared("later"));
      jobs.back().scheduled_at = tomorrow();
    }
    if (*table != tables_.ready_executions) jobs.back().queue_name = "trap";
    trap_inserts(*table);

    try {
      tavrin_->perform_all_later(std::make_shared<Jobs>(jobs), db::now_utc());
      ADD_FAILURE() << "the trapped statement succeeded";
    } catch (const TavrinError& e) {
      EXPECT_EQ(e.kind(), TavrinError::Kind::Transaction) << e.message();
      EXPECT_NE(e.message().find("trapped"), std::string::npos) << e.message();
    }
    EXPECT_EQ(count(tables_.jobs), 0);
    EXPECT_EQ(count(tables_.ready_executions), 0);
    EXPECT_EQ(count(tables_.scheduled_executions), 0);
    EXPECT_EQ(semaphore_value("atomic"), std::nullopt);

    auto c = conn();
    // The trigger is dropped each round so the next table starts clean. PostgreSQL names the table
    // in DROP TRIGGER, and its trap function stays until TearDown.
    c->execute("DROP TRIGGER " + db::quote_ident(backend(), prefix_ + "_trap") +
               (backend() == db::Backend::Postgres ? " ON " + db::quote_ident(backend(), *table) : ""));
  }
}

// Every test in the suite runs once per backend.
INSTANTIATE_TEST_SUITE_P(AllBackends, BulkEnqueueTest, ::testing::ValuesIn(test_support::all_backends()),
                         test_support::backend_label);

// The database may return a multi-row insert's rows in any order; each job
// still gets its own row. Statements: one jobs insert per chunk (MySQL: and
// one read-back), one ready insert.
TEST(BulkEnqueueStatements, RowsReturnedInAnyOrderAreMatchedByJobId) {
  for (const auto backend : test_support::all_backends()) {
    SCOPED_TRACE(test_support::backend_param_name(backend));
    const std::size_t chunk = query_builder::chunk_size(backend, 9);
    Jobs jobs(chunk + 1);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      jobs[i].queue_name = "default";
      jobs[i].class_name = "TestJob";
      // Ids count down, so each job's id sorts opposite to its list position.
      jobs[i].active_job_id = fmt::format("id{:06}", jobs.size() - i);  // descending ids
    }
    test_support::RecordingConnection conn(backend);
    const auto now = db::now_utc();
    auto answer_reversed = [&](std::size_t from, std::size_t to) {
      db::Rows rows;
      // Walks from to-1 down to from, so each chunk's rows come back reversed. The second chunk
      // holds a single row.
      for (std::size_t i = to; i-- > from;) {
        rows.push_back(test_support::make_row(
            {{"id", static_cast<std::int64_t>(i + 1)}, {"queue_name", std::string("default")},
             {"class_name", std::string("TestJob")}, {"arguments", std::string("{}")}, {"priority", std::int64_t{0}},
             {"active_job_id", jobs[i].active_job_id}, {"scheduled_at", now}, {"finished_at", db::Null{}},
             {"concurrency_key", db::Null{}}, {"created_at", now}, {"updated_at", now}}));
      }
      conn.answer(std::move(rows));
    };
    answer_reversed(0, chunk);
    answer_reversed(chunk, jobs.size());

    // Matching by active_job_id must give the job at index i the row with id i+1, whatever order
    // the rows arrived in.
    const auto result = enqueue_all_jobs(conn, query_builder::TableConfig{}, Duration::seconds(60), jobs, now);

    ASSERT_EQ(result.rows.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(result.rows[i].id, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(result.rows[i].active_job_id, jobs[i].active_job_id);
    }
    EXPECT_EQ(conn.statements().size(), backend == db::Backend::MySql ? 5u : 3u);
  }
}

}  // namespace
}  // namespace tavrin::core::test
