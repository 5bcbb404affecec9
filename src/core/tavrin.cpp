/*
 * Enqueues jobs through the context's pool: texts are checked first, then one job is stored by
 * store_job, or a whole list by enqueue_all_jobs inside one transaction. A db::DbError from either
 * path is turned into a TavrinError. Only after storing are the queues that received ready jobs
 * sent a NOTIFY, each on a newly acquired connection. A failed notification is logged as a warning
 * and not thrown, so the stored jobs are still returned.
 */
#include "core/tavrin.hpp"

#include "core/concurrency_duration.hpp"
#include "core/enqueue_all_jobs.hpp"
#include "core/enqueue_job.hpp"
#include "core/storable_text.hpp"
#include "db/transaction.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "notify/sender.hpp"

namespace tavrin::core {

std::shared_ptr<db::Pool> Tavrin::pool() const {
  try {
    // A DbError while getting the pool is rethrown as TavrinError::database, so callers see one
    // error type.
    return ctx_->get_db();
  } catch (const db::DbError& e) {
    throw TavrinError::database(e);
  }
}

void Tavrin::notify_ready_queue(db::Pool& pool, std::string_view queue_name) const {
  // When should_send_notify says no, no connection is taken from the pool.
  if (!notify::should_send_notify(*ctx_, queue_name)) return;
  try {
    auto conn = pool.acquire();
    notify::send_notify(ctx_->app_name, *conn, queue_name);
  } catch (const db::DbError& e) {
    TAVRIN_LOG_WARN("tavrin::core", "Failed to send NOTIFY: {}", TavrinError::database(e).message());
  } catch (const TavrinError& e) {
    TAVRIN_LOG_WARN("tavrin::core", "Failed to send NOTIFY: {}", e.message());
  }
}

entities::tavrin_jobs::Model Tavrin::perform_later(const JobRecord& job, db::Timestamp now) const {
  // The check runs before the pool is fetched, so a refused text never touches a connection.
  require_storable_texts(ctx_->database_url.kind(), job.class_name, job.queue_name, job.concurrency_key);
  const auto db_pool = pool();
  TAVRIN_LOG_TRACE("tavrin::core", "job: {}", job.debug_text());
  EnqueuedJob stored;
  try {
    stored = store_job(*db_pool, ctx_->table_config, job, concurrency_duration(ctx_->settings), now);
  } catch (const db::DbError& e) {
    throw from_db_failure(e);
  }
  // Only a job routed Ready sends a NOTIFY; any other destination sends nothing.
  if (stored.destination == JobDestination::Ready) notify_ready_queue(*db_pool, stored.row.queue_name);
  return std::move(stored.row);
}

std::vector<entities::tavrin_jobs::Model> Tavrin::perform_all_later(
    std::shared_ptr<const std::vector<PreparedJob>> jobs, db::Timestamp now) const {
  // A null or empty list returns before any text check or pool access.
  if (!jobs || jobs->empty()) return {};
  for (const auto& job : *jobs)
    require_storable_texts(ctx_->database_url.kind(), job.class_name, job.queue_name, job.concurrency_key);
  const auto db_pool = pool();
  EnqueuedJobs stored;
  try {
    // Deadlocks make run_transaction retry under the retry_deadlocks policy.
    stored = db::run_transaction(
        *db_pool,
        [&](db::Connection& conn) {
          return enqueue_all_jobs(conn, ctx_->table_config, concurrency_duration(ctx_->settings), *jobs, now);
        },
        {.retry = &db::retry_deadlocks()});
  } catch (const db::DbError& e) {
    throw from_db_failure(e);
  }
  // One notification per entry of ready_queues, sent after the transaction has returned.
  for (const auto& queue : stored.ready_queues) notify_ready_queue(*db_pool, queue);
  return std::move(stored.rows);
}

}  // namespace tavrin::core
