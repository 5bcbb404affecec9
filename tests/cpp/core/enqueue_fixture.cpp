/*
 * Shared enqueue test fixture built on the job tables of JobTablesTest. SetUp adds a context and a
 * Tavrin instance over those tables. The helpers make jobs with unique ids, count rows, find the
 * one place a job ended up, read a key's semaphore value, take slots in advance, and install
 * insert triggers that fail rows in queue "trap". trap_inserts sets a flag that TearDown reads to
 * drop the PostgreSQL trap function; tests drop the trigger itself.
 */
#include "core/enqueue_fixture.hpp"

#include <atomic>

#include <fmt/format.h>

#include "db/quote.hpp"
#include "semaphore/semaphore.hpp"
#include "support/test_context.hpp"

namespace tavrin::core::test {

// Returns the backend's bound-parameter text for the given position; callers pass 1 for the first
// parameter.
std::string placeholder(db::Backend backend, std::size_t index) {
  std::string out;
  db::append_placeholder(out, backend, index);
  return out;
}

void EnqueueTest::SetUp() {
  // The base SetUp runs first because it provides the pool and tables that the context uses.
  JobTablesTest::SetUp();
  ctx_ = test_support::test_context(pool_, tables_);
  tavrin_ = std::make_unique<Tavrin>(ctx_);
}

void EnqueueTest::TearDown() {
  // On PostgreSQL the trigger calls a separate function that outlives a dropped trigger. CASCADE
  // also removes any trigger still using it.
  if (trapped_ && backend() == db::Backend::Postgres) {
    auto c = conn();
    c->execute(fmt::format("DROP FUNCTION IF EXISTS {}() CASCADE", db::quote_ident(backend(), prefix_ + "_trap")));
  }
  JobTablesTest::TearDown();
}

JobRecord EnqueueTest::record(const std::string& queue) const {
  // The static atomic counter is shared across threads and tests, so ids never repeat in a
  // process. The "rec" and "pre" prefixes keep the two helpers' ids apart.
  static std::atomic<int> serial{0};
  JobRecord job;
  job.queue_name = queue;
  job.class_name = "TestJob";
  job.arguments = "[]";
  job.active_job_id = fmt::format("rec{:09}", ++serial);
  // Cut to whole seconds so the value compares equal after a backend that keeps only seconds
  // stores it.
  job.scheduled_at = test_support::whole_seconds(db::now_utc());
  return job;
}

PreparedJob EnqueueTest::prepared(const std::string& queue) const {
  static std::atomic<int> serial{0};
  PreparedJob job;
  job.queue_name = queue;
  job.class_name = "TestJob";
  job.active_job_id = fmt::format("pre{:09}", ++serial);
  // The arguments document carries the job's own id inside it.
  job.arguments = fmt::format(R"({{"arguments":[],"job_id":"{}"}})", job.active_job_id);
  return job;
}

// Without a job id, the whole table is counted.
std::int64_t EnqueueTest::count(const std::string& table, std::optional<std::int64_t> job_id) {
  auto c = conn();
  std::string sql = "SELECT COUNT(*) FROM " + db::quote_ident(backend(), table);
  db::Params params;
  if (job_id) {
    sql += " WHERE " + db::quote_ident(backend(), "job_id") + " = " + placeholder(backend(), 1);
    params.push_back(*job_id);
  }
  return c->query_one(sql, params)->get_i64(std::size_t{0});
}

// A job must sit in exactly one place. Finished_at being set marks it discarded. If the count is
// not one, a failure is recorded; when nothing is found, Ready is returned so the caller can go
// on.
JobDestination EnqueueTest::destination_of(std::int64_t job_id) {
  std::vector<JobDestination> found;
  if (count(tables_.ready_executions, job_id)) found.push_back(JobDestination::Ready);
  if (count(tables_.scheduled_executions, job_id)) found.push_back(JobDestination::Scheduled);
  if (count(tables_.blocked_executions, job_id)) found.push_back(JobDestination::Blocked);
  auto c = conn();
  const auto row = c->query_one(fmt::format("SELECT {} FROM {} WHERE {} = {}", db::quote_ident(backend(), "finished_at"),
                                            db::quote_ident(backend(), tables_.jobs), db::quote_ident(backend(), "id"),
                                            placeholder(backend(), 1)),
                                {job_id});
  if (row && !row->is_null("finished_at")) found.push_back(JobDestination::Discarded);
  EXPECT_EQ(found.size(), 1u) << "job " << job_id;
  return found.empty() ? JobDestination::Ready : found.front();
}

std::optional<std::int64_t> EnqueueTest::semaphore_value(const std::string& key) {
  auto c = conn();
  const auto row = c->query_one(fmt::format("SELECT {} FROM {} WHERE {} = {}", db::quote_ident(backend(), "value"),
                                            db::quote_ident(backend(), tables_.semaphores),
                                            db::quote_ident(backend(), "key"), placeholder(backend(), 1)),
                                {key});
  // No row means the key's semaphore was never created.
  if (!row) return std::nullopt;
  return row->get_i64("value");
}

void EnqueueTest::take_slots(const std::string& key, std::int32_t limit, int n) {
  auto c = conn();
  // A failed ASSERT here ends only this helper, not the calling test.
  for (int i = 0; i < n; ++i) ASSERT_TRUE(semaphore::acquire_semaphore(*c, tables_, key, limit, db::now_utc()));
}

// Installs a per-test trigger, named from the prefix, that fails any insert whose queue is "trap"
// with the text "trapped". PostgreSQL needs a function first and then the trigger, MySQL raises
// SQLSTATE 45000, and SQLite uses RAISE(ABORT).
void EnqueueTest::trap_inserts(const std::string& table) {
  auto c = conn();
  const std::string name = db::quote_ident(backend(), prefix_ + "_trap");
  const std::string target = db::quote_ident(backend(), table);
  switch (backend()) {
    case db::Backend::Postgres:
      c->execute(fmt::format(
          "CREATE OR REPLACE FUNCTION {}() RETURNS trigger AS $$ BEGIN IF NEW.queue_name = 'trap' THEN "
          "RAISE EXCEPTION 'trapped'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
          name));
      c->execute(fmt::format("CREATE TRIGGER {0} BEFORE INSERT ON {1} FOR EACH ROW EXECUTE FUNCTION {0}()", name, target));
      break;
    case db::Backend::MySql:
      c->execute(fmt::format(
          "CREATE TRIGGER {} BEFORE INSERT ON {} FOR EACH ROW BEGIN IF NEW.queue_name = 'trap' THEN "
          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'trapped'; END IF; END",
          name, target));
      break;
    case db::Backend::Sqlite:
      c->execute(fmt::format(
          "CREATE TRIGGER {} BEFORE INSERT ON {} WHEN NEW.queue_name = 'trap' BEGIN SELECT RAISE(ABORT, 'trapped'); END",
          name, target));
      break;
  }
  trapped_ = true;
}

}  // namespace tavrin::core::test
