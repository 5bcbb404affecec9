#include "core/enqueue_job.hpp"

#include <string>
#include <string_view>

#include "core/job_document.hpp"
#include "core/job_insert.hpp"
#include "core/route_job.hpp"
#include "db/transaction.hpp"
#include "query_builder/jobs.hpp"

namespace tavrin::core {
namespace {

std::string_view key_of(const JobRecord& job) {
  return job.concurrency_key ? std::string_view(*job.concurrency_key) : std::string_view();
}

JobRouting routing_of(const JobRecord& job) {
  return {job.class_name, job.scheduled_at, job.concurrency_limit, job.concurrency_on_conflict};
}

}  // namespace

bool takes_semaphore(const JobRecord& job, db::Timestamp now) {
  return !key_of(job).empty() && !due_later(job.scheduled_at, now);
}

EnqueuedJob enqueue_job(db::Connection& conn, const query_builder::TableConfig& tables, const JobRecord& job,
                        Duration concurrency_duration, db::Timestamp now) {
  const std::string_view key = key_of(job);
  query_builder::jobs::NewJob new_job{
      .queue_name = job.queue_name,
      .class_name = job.class_name,
      .arguments = build_job_document(job, now),
      .priority = job.priority,
      .active_job_id = job.active_job_id,
      .scheduled_at = job.scheduled_at,
      .concurrency_key = key.empty() ? std::nullopt : std::optional<std::string>(key),
  };
  if (conn.backend() == db::Backend::Postgres && !takes_semaphore(job, now)) {
    const bool later = due_later(job.scheduled_at, now);
    const auto destination = later ? JobDestination::Scheduled : JobDestination::Ready;
    auto row = insert_job_with_execution(conn, tables, new_job, destination, now);
    if (later) announce_scheduled(row.id, job.scheduled_at);
    return {std::move(row), destination};
  }
  auto row = query_builder::jobs::insert_returning(conn, tables, new_job);
  const auto destination = route_job(conn, tables, row, routing_of(job), key, concurrency_duration, now);
  return {std::move(row), destination};
}

EnqueuedJob store_job(db::Pool& pool, const query_builder::TableConfig& tables, const JobRecord& job,
                      Duration concurrency_duration) {
  const auto now = db::now_utc();
  if (pool.backend() == db::Backend::Postgres && !takes_semaphore(job, now)) {
    auto conn = pool.acquire();
    try {
      return enqueue_job(*conn, tables, job, concurrency_duration, now);
    } catch (const db::DbError& e) {
      throw db::TransactionBodyError(e);
    }
  }
  return db::transact_retrying(pool, [&](db::Connection& conn) {
    return enqueue_job(conn, tables, job, concurrency_duration, db::now_utc());
  });
}

}  // namespace tavrin::core
