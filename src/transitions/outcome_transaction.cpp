/*
 * Stores a run's outcome, either as one statement or as a full transaction. commit_outcome decides
 * which with is_plain_finish. The full path in store_outcome runs in a fixed order: the follow-up
 * job, then finish or failure, then deleting the claim, then giving back the concurrency and queue
 * slots. Only the concurrency steps run under savepoints, so their failures cost just a log line.
 * Every other failure rolls back the whole outcome.
 */
#include "transitions/outcome_transaction.hpp"

#include "db/savepoint.hpp"
#include "db/transaction.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/finished_claim.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "semaphore/semaphore.hpp"
#include "transitions/queue_slots.hpp"
#include "transitions/release_next_blocked.hpp"
#include "utils/datetime_text.hpp"

namespace tavrin::transitions {
namespace {

// The worker's log target: where these messages were always filtered.
constexpr const char* kOutcomeTransactionTarget = "tavrin::worker";

}  // namespace

std::int64_t schedule_retry_job(const context::AppContext& ctx, db::Connection& conn,
                                const entities::tavrin_jobs::Model& job, const RetryInfo& retry, db::Timestamp now) {
  // Keeps the job's queue, class, priority, active_job_id and concurrency_key, so the follow-up
  // counts against the same key and queue. Only the arguments and due time come from the retry.
  query_builder::jobs::NewJob follow_up{
      .queue_name = job.queue_name,
      .class_name = job.class_name,
      .arguments = retry.arguments,
      .priority = job.priority,
      .active_job_id = job.active_job_id,
      .scheduled_at = retry.scheduled_at,
      .concurrency_key = job.concurrency_key,
  };
  const std::int64_t id = query_builder::jobs::insert(conn, ctx.table_config, follow_up, now);
  query_builder::scheduled_executions::insert(conn, ctx.table_config, id, job.queue_name, job.priority,
                                              retry.scheduled_at, now);
  TAVRIN_LOG_INFO(kOutcomeTransactionTarget, "Retry job {} scheduled for {}", id, utils::format_spaced_datetime(retry.scheduled_at));
  return id;
}

namespace {

void give_back_concurrency_slot(const context::AppContext& ctx, db::Connection& conn, const OutcomeValues& values,
                                db::Timestamp now) {
  // Callers guarantee the key is present and non-empty, as store_outcome checks before calling.
  const std::string& key = *values.job.concurrency_key;
  bool released = false;
  // The savepoint confines a failed release to itself, so the outcome still commits; since no slot
  // was freed, there is nothing to hand on.
  if (const auto error = db::run_tolerated(conn, "outcome_semaphore", [&](db::Connection& c) {
        released = semaphore::release_semaphore(c, ctx.table_config, key, values.concurrency_limit, now,
                                                values.concurrency_duration);
      })) {
    TAVRIN_LOG_WARN(kOutcomeTransactionTarget, "Failed to release semaphore for key {}: {}", key, error->what());
    return;
  }
  // With no slot actually freed, unblocking a waiting job would let it run past the limit.
  if (!released) return;
  TAVRIN_LOG_TRACE(kOutcomeTransactionTarget, "Released semaphore for key: {}", key);
  if (const auto error = db::run_tolerated(conn, "outcome_next_blocked", [&](db::Connection& c) {
        release_next_blocked_job(ctx, c, key, values.concurrency_limit, now);
      })) {
    TAVRIN_LOG_WARN(kOutcomeTransactionTarget, "Failed to release next blocked job for key {}: {}", key, error->what());
  }
}

}  // namespace

void store_outcome(const context::AppContext& ctx, db::Connection& conn, const OutcomeValues& values,
                   db::Timestamp now) {
  const query_builder::TableConfig& tables = ctx.table_config;
  // Written first but in the same transaction, so a later throw, including a missing claim,
  // discards the follow-up job too.
  if (values.retry) schedule_retry_job(ctx, conn, values.job, *values.retry, now);
  if (values.error_text) {
    // A failed job's row gets the arguments carried in values.job before its failure record is
    // written.
    if (values.job.arguments) {
      query_builder::jobs::update_arguments(conn, tables, values.job.id, *values.job.arguments, now);
    }
    query_builder::failed_executions::insert(conn, tables, values.job.id, values.error_text, now);
  } else {
    query_builder::jobs::mark_finished(conn, tables, values.job.id, now);
  }
  // Zero rows means the claim was already settled elsewhere. Throwing rolls back everything
  // written above, so the outcome is never stored twice.
  if (query_builder::claimed_executions::delete_by_id(conn, tables, values.claimed_id) == 0) {
    throw TavrinError::body_failure("Claimed job not found");
  }
  // An empty key counts as no key, the same test that is_plain_finish uses.
  if (values.job.concurrency_key && !values.job.concurrency_key->empty()) {
    give_back_concurrency_slot(ctx, conn, values, now);
  }
  // Not under a savepoint: release_queue_slot rethrows, which fails the whole outcome.
  release_queue_slot(ctx, conn, values.job.queue_name, now);
}

bool is_plain_finish(const context::AppContext& ctx, db::Backend backend, const OutcomeValues& values) {
  // Example: a finished job with no retry, no concurrency key and a queue without a limit takes
  // the one-statement path if the backend allows it. Any retry, error, key or queue limit sends it
  // to store_outcome.
  const bool plain = !values.retry && !values.error_text &&
                     !(values.job.concurrency_key && !values.job.concurrency_key->empty()) &&
                     !queue_limit(ctx, values.job.queue_name);
  return plain && query_builder::finished_claim::in_one_statement(backend);
}

void store_plain_finish(const context::AppContext& ctx, db::Connection& conn, const OutcomeValues& values,
                        db::Timestamp now) {
  if (!query_builder::finished_claim::store(conn, ctx.table_config, values.claimed_id, values.job.id, now)) {
    throw TavrinError::body_failure("Claimed job not found");
  }
}

void commit_outcome(const context::AppContext& ctx, db::Connection& conn, const OutcomeValues& values) {
  // Decided before the transaction starts, because it also selects the one_statement option passed
  // to run_transaction.
  const bool plain = is_plain_finish(ctx, conn.backend(), values);
  try {
    db::run_transaction(
        conn,
        [&](db::Connection& c) {
          if (plain) {
            store_plain_finish(ctx, c, values, db::now_utc());
          } else {
            store_outcome(ctx, c, values, db::now_utc());
          }
        },
        {.one_statement = plain});
  } catch (const db::DbError& error) {
    // Callers see only TavrinError, whatever the database failure was.
    throw from_db_failure(error);
  }
}

}  // namespace tavrin::transitions
