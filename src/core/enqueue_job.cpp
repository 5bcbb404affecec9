/*
 * Stores one job and its execution row. store_job decides how the work is wrapped: on PostgreSQL a
 * job that needs no slot goes in as one statement without retry, and any other job runs
 * enqueue_job in a transaction that is retried on deadlock. enqueue_job stores the full document
 * from enqueued_document. It then either inserts the job and its execution together, or inserts
 * the job alone and hands it to route_job.
 */
#include "core/enqueue_job.hpp"

#include <string>
#include <string_view>

#include "core/job_document.hpp"
#include "core/route_job.hpp"
#include "db/transaction.hpp"
#include "query_builder/jobs.hpp"

namespace tavrin::core {
namespace {

std::string_view key_of(const JobRecord& job) { return key_view(job.concurrency_key); }

// Where the job goes when it takes no slot; nothing when it must take one.
std::optional<JobDestination> slotless(const JobRecord& job, db::Timestamp now) {
  return slotless_destination(job.scheduled_at, key_of(job), now);
}

}  // namespace

EnqueuedJob enqueue_job(db::Connection& conn, const query_builder::TableConfig& tables, const JobRecord& job,
                        Duration concurrency_duration, db::Timestamp now) {
  const std::string_view key = key_of(job);
  // An empty key is stored as NULL, so an empty key and a missing key both mean a job that takes
  // no slot.
  query_builder::jobs::NewJob new_job{
      .queue_name = job.queue_name,
      .class_name = job.class_name,
      .arguments = enqueued_document(job, now),
      .priority = job.priority,
      .active_job_id = job.active_job_id,
      .scheduled_at = job.scheduled_at,
      .concurrency_key = key.empty() ? std::nullopt : std::optional<std::string>(key),
  };
  // Both conditions must hold; off PostgreSQL, or for a keyed job due now, the job row is inserted
  // first and routed below.
  if (const auto destination = slotless(job, now); destination && conn.backend() == db::Backend::Postgres) {
    const bool later = *destination == JobDestination::Scheduled;
    const auto execution = later ? query_builder::jobs::Execution::Scheduled : query_builder::jobs::Execution::Ready;
    auto row = query_builder::jobs::insert_with_execution(conn, tables, new_job, execution, now);
    if (later) announce_scheduled(row.id, job.scheduled_at);
    return {std::move(row), *destination};
  }
  auto row = query_builder::jobs::insert_returning(conn, tables, new_job, now);
  const auto rule = enqueue_rule(job.concurrency_limit, job.concurrency_on_conflict, concurrency_duration);
  const auto destination = route_job(conn, tables, row, job.scheduled_at, key, rule, now);
  return {std::move(row), destination};
}

EnqueuedJob store_job(db::Pool& pool, const query_builder::TableConfig& tables, const JobRecord& job,
                      Duration concurrency_duration, db::Timestamp now) {
  // On PostgreSQL a job that takes no slot is stored by one statement.
  const bool one_statement = pool.backend() == db::Backend::Postgres && slotless(job, now);
  // The single statement is atomic by itself, so there is nothing to retry; other jobs may take
  // semaphore rows and run under the deadlock retry.
  return db::run_transaction(
      pool, [&](db::Connection& conn) { return enqueue_job(conn, tables, job, concurrency_duration, now); },
      {.one_statement = one_statement, .retry = one_statement ? nullptr : &db::retry_deadlocks()});
}

}  // namespace tavrin::core
