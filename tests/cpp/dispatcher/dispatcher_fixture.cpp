/*
 * Writes jobs rows and their scheduled or blocked execution rows straight through the query
 * builder, so tests can set up states that an enqueue would route elsewhere. Each helper writes
 * the jobs row first and uses its returned id for the execution row; creation times use the real
 * clock rather than a test's `now`. `promote` runs one dispatch inside a pool transaction, so any
 * exception from it reaches the test. `ready_job_ids` and `seconds_ago` give the ordered results
 * and whole-second times the tests compare against.
 */
#include "dispatcher/dispatcher_fixture.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "db/transaction.hpp"
#include "dispatcher/promotion.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/scheduled_executions.hpp"

namespace tavrin::dispatcher::test {

// Builds a NewJob from the arguments; the key is moved in, and an unset `scheduled_at` leaves the
// job unscheduled.
std::int64_t DispatcherTest::job_row(db::Connection& c, const std::string& class_name, const std::string& queue,
                                     std::int32_t priority, std::optional<std::string> key,
                                     std::optional<db::Timestamp> scheduled_at) {
  query_builder::jobs::NewJob job;
  job.queue_name = queue;
  job.class_name = class_name;
  job.priority = priority;
  job.scheduled_at = scheduled_at;
  job.concurrency_key = std::move(key);
  // The creation time is the wall clock, not a test's chosen `now`, so it plays no part in due
  // checks.
  return query_builder::jobs::insert(c, tables_, job, db::now_utc());
}

std::int64_t DispatcherTest::scheduled_job(db::Timestamp scheduled_at, const std::string& queue,
                                           std::int32_t priority, std::optional<std::string> key,
                                           const std::string& class_name) {
  auto c = conn();
  const auto id = job_row(*c, class_name, queue, priority, std::move(key), scheduled_at);
  // The scheduled row repeats the job's queue, priority and time, which the promotion's ordering
  // reads.
  query_builder::scheduled_executions::insert(*c, tables_, id, queue, priority, scheduled_at, db::now_utc());
  return id;
}

std::int64_t DispatcherTest::blocked_job(const std::string& key, db::Timestamp expires_at, std::int32_t priority,
                                         const std::string& class_name, const std::string& queue) {
  auto c = conn();
  // A blocked job's jobs row carries the key but no scheduled time, and its blocked row records
  // the key and `expires_at` that maintenance compares against.
  const auto id = job_row(*c, class_name, queue, priority, key);
  query_builder::blocked_executions::insert(*c, tables_, id, queue, priority, key, expires_at, db::now_utc());
  return id;
}

std::set<std::string> DispatcherTest::promote(std::uint64_t batch_size, db::Timestamp now) {
  // A thrown error rolls back the whole dispatch and propagates to the caller. The returned set
  // names the queues that received ready rows.
  return db::run_transaction(*pool_,
                             [&](db::Connection& tx) { return dispatch_scheduled_jobs(tx, *ctx_, batch_size, now); });
}

std::vector<std::int64_t> DispatcherTest::ready_job_ids() {
  auto c = conn();
  std::vector<std::int64_t> ids;
  // Identifiers are quoted per backend, and rows are sorted by job_id, so tests compare against
  // ids in ascending order rather than in run order.
  for (const auto& row : c->query(fmt::format("SELECT {0} FROM {1} ORDER BY {0}", db::quote_ident(backend(), "job_id"),
                                              db::quote_ident(backend(), tables_.ready_executions))))
    ids.push_back(row.get_i64("job_id"));
  return ids;
}

db::Timestamp DispatcherTest::seconds_ago(int seconds) {
  // Truncates to whole seconds before subtracting, so for example seconds_ago(0) and
  // seconds_ago(-30) are exact whole-second instants 30 s apart.
  return test_support::whole_seconds(db::now_utc()) - std::chrono::seconds(seconds);
}

}  // namespace tavrin::dispatcher::test
