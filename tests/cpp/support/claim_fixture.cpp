/*
 * Fixture helpers for the claim tests. SetUp creates the prefixed tables through JobTablesTest and
 * then a context over the same pool and tables, so every helper must run after it. Each helper
 * takes its own pooled connection for a single write or read, and every add_* helper first inserts
 * a jobs row and then the execution row that refers to it. Hand-written reads and writes quote
 * identifiers per backend and use placeholders from ph, so the same text runs on SQLite, Postgres
 * and MySQL.
 */
#include "support/claim_fixture.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/ready_executions.hpp"
#include "support/test_context.hpp"

namespace tavrin::test_support {
namespace {

// The jobs row takes the class, queue and concurrency key from `wanted`, uses an empty argument
// list as its JSON payload, and returns the new id.
std::int64_t insert_job(db::Connection& c, const query_builder::TableConfig& tables, const TestJob& wanted,
                        std::int32_t priority) {
  query_builder::jobs::NewJob job;
  job.queue_name = wanted.queue;
  job.class_name = wanted.class_name;
  job.priority = priority;
  job.concurrency_key = wanted.key;
  job.arguments = R"({"arguments":[]})";
  return query_builder::jobs::insert(c, tables, job, db::now_utc());
}

}  // namespace

// The first line containing `text` returns true; an empty capture gives false.
bool logged(const logging::LogCapture& capture, std::string_view text) {
  for (const auto& line : capture.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void ClaimTest::SetUp() {
  JobTablesTest::SetUp();
  // The context is built on the same pool and tables, so rows the helpers write are what the code
  // under test reads.
  ctx_ = test_support::test_context(pool_, tables_);
}

std::int64_t ClaimTest::add_ready(const TestJob& job) {
  auto c = conn();
  const auto id = insert_job(*c, tables_, job, job.priority);
  // The ready execution copies the job's queue and priority, so the two rows agree.
  query_builder::ready_executions::insert(*c, tables_, id, job.queue, job.priority, db::now_utc());
  return id;
}

std::int64_t ClaimTest::add_blocked(const TestJob& job) {
  auto c = conn();
  const auto id = insert_job(*c, tables_, job, job.priority);
  const auto now = db::now_utc();
  // A job without a concurrency key is blocked on the empty string, with an expiry five minutes
  // from now.
  query_builder::blocked_executions::insert(*c, tables_, id, job.queue, job.priority, job.key.value_or(""),
                                            now + std::chrono::minutes(5), now);
  return id;
}

std::int64_t ClaimTest::add_claimed(const TestJob& job, std::optional<std::int64_t> process_id) {
  auto c = conn();
  const auto id = insert_job(*c, tables_, job, job.priority);
  const query_builder::claimed_executions::ClaimEntry entry{id, process_id, db::now_utc()};
  // One entry goes in as a one-element span, and at(0) throws if no row comes back. The result is
  // the claim's id, not the job's.
  return query_builder::claimed_executions::insert_all_returning(*c, tables_, {&entry, 1}).at(0).id;
}

void ClaimTest::register_class(const std::string& name, std::optional<std::int32_t> limit,
                               std::optional<std::int32_t> duration, bool exclusive) {
  auto runnable = std::make_shared<context::Runnable>();
  runnable->class_name = name;
  runnable->concurrency_limit = limit;
  runnable->concurrency_duration = duration;
  runnable->exclusive = exclusive;
  ctx_->register_runnable(std::move(runnable));
  // An exclusive class also raises the context flag; registering a non-exclusive class never
  // lowers it.
  if (exclusive) ctx_->has_exclusive_classes = true;
}

void ClaimTest::pause(const std::string& queue) {
  auto c = conn();
  query_builder::pauses::insert(*c, tables_, queue, db::now_utc());
}

// Indexes start at 1: ph(1) is the first parameter's placeholder in the backend's syntax.
std::string ClaimTest::ph(std::size_t index) const {
  std::string out;
  db::append_placeholder(out, backend(), index);
  return out;
}

std::int64_t ClaimTest::count(const std::string& table) {
  auto c = conn();
  return c->query_one(fmt::format("SELECT COUNT(*) AS n FROM {}", db::quote_ident(backend(), table)))->get_i64("n");
}

std::vector<std::int64_t> ClaimTest::job_ids_in(const std::string& table) {
  auto c = conn();
  std::vector<std::int64_t> ids;
  // Argument {0} serves both as the selected column and as the ORDER BY key, which gives the
  // ascending order.
  for (const auto& row : c->query(fmt::format("SELECT {0} FROM {1} ORDER BY {0}", db::quote_ident(backend(), "job_id"),
                                              db::quote_ident(backend(), table)))) {
    ids.push_back(row.get_i64("job_id"));
  }
  return ids;
}

bool ClaimTest::has_row(const std::string& table, std::int64_t job_id) {
  auto c = conn();
  // The job id is bound as a parameter, and any matching row makes the result true.
  return c
      ->query_one(fmt::format("SELECT 1 AS x FROM {} WHERE {} = {}", db::quote_ident(backend(), table),
                              db::quote_ident(backend(), "job_id"), ph(1)),
                  {job_id})
      .has_value();
}

std::optional<std::int64_t> ClaimTest::semaphore_value(const std::string& key) {
  auto c = conn();
  const auto row = c->query_one(fmt::format("SELECT {} FROM {} WHERE {} = {}", db::quote_ident(backend(), "value"),
                                            db::quote_ident(backend(), tables_.semaphores),
                                            db::quote_ident(backend(), "key"), ph(1)),
                                {key});
  // A missing key gives nullopt, which is kept apart from a stored value of 0.
  if (!row) return std::nullopt;
  return row->get_i64("value");
}

void ClaimTest::set_semaphore(const std::string& key, std::int64_t value) {
  auto c = conn();
  const auto now = db::now_utc();
  // Deleting first and then inserting lets the same call work whether or not the key exists. The
  // new row expires five minutes from now.
  c->execute(fmt::format("DELETE FROM {} WHERE {} = {}", db::quote_ident(backend(), tables_.semaphores),
                         db::quote_ident(backend(), "key"), ph(1)),
             {key});
  c->execute(fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}) VALUES ({}, {}, {}, {}, {})",
                         db::quote_ident(backend(), tables_.semaphores), db::quote_ident(backend(), "key"),
                         db::quote_ident(backend(), "value"), db::quote_ident(backend(), "expires_at"),
                         db::quote_ident(backend(), "created_at"), db::quote_ident(backend(), "updated_at"), ph(1),
                         ph(2), ph(3), ph(4), ph(5)),
             {key, value, now + std::chrono::minutes(5), now, now});
}

}  // namespace tavrin::test_support
