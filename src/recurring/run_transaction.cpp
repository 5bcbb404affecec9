/*
 * Writes one recurring run as a job inside one transaction. The jobs row is inserted first, then
 * the (task key, run time) pair is claimed, then the job is routed to ready, blocked or discarded
 * under its concurrency rule. A lost claim deletes the row just inserted, so only the scheduler
 * that claims the pair keeps a job. store_run wraps this body in a transaction that is retried on
 * deadlocks.
 */
#include "recurring/run_transaction.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "core/route_job.hpp"
#include "db/transaction.hpp"
#include "logging/log.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/recurring_executions.hpp"

namespace tavrin::recurring {
namespace {

// "2026-03-29 02:00:00", with the fraction only when there is one.
std::string run_time_text(db::Timestamp run_at) {
  std::string text = db::format_timestamp(run_at);
  // A whole-second time such as "2026-03-29 02:00:00.000000" loses its seven-character ".000000"
  // tail; any other fraction is kept.
  if (text.ends_with(".000000")) text.resize(text.size() - 7);
  return text;
}

core::ConcurrencyRule rule_of(const context::ConcurrencyConstraint& constraint, Duration block_period) {
  core::ConcurrencyRule rule;
  rule.limit = constraint.limit;
  rule.on_conflict = constraint.on_conflict;
  if (constraint.duration_seconds) {
    // A negative duration is clamped to 0, so -5 gives a zero slot expiry and a zero block period.
    // The clamp also keeps the unsigned cast below from wrapping.
    const std::int64_t secs = std::max<std::int64_t>(*constraint.duration_seconds, 0);
    rule.slot_expiry = std::chrono::seconds(secs);
    rule.block_period = Duration::seconds(static_cast<std::uint64_t>(secs));
  } else {
    // With no duration of its own, the rule gets the caller's block period and no slot expiry.
    rule.block_period = block_period;
  }
  return rule;
}

}  // namespace

StoredRun store_run_in(db::Connection& conn, const query_builder::TableConfig& tables, const RecurringRun& run,
                       Duration block_period, db::Timestamp now) {
  const query_builder::jobs::NewJob new_job{
      .queue_name = run.queue_name,
      .class_name = run.class_name,
      .arguments = run.arguments,
      .priority = run.priority,
      .active_job_id = run.active_job_id,
      .scheduled_at = run.run_at,
      .concurrency_key = run.constraint ? std::optional(run.constraint->key) : std::nullopt,
  };
  // The job comes first: the claim refers to it.
  auto row = query_builder::jobs::insert_returning(conn, tables, new_job, now);
  // False means another transaction already holds this pair, so the row inserted above must not
  // survive.
  if (!query_builder::recurring_executions::claim_run(conn, tables, row.id, run.task_key, run.run_at, now)) {
    query_builder::jobs::delete_by_id(conn, tables, row.id);
    TAVRIN_LOG_TRACE("tavrin::scheduler", "Skipping job {} at {} - already claimed by another scheduler",
                     run.task_key, run_time_text(run.run_at));
    return {std::move(row), false};
  }
  // Without a constraint the key is empty and the job goes straight to ready.
  const std::string_view key = run.constraint ? std::string_view(run.constraint->key) : std::string_view();
  const auto rule = run.constraint ? rule_of(*run.constraint, block_period) : core::ConcurrencyRule{};
  const auto destination = core::route_due_job(conn, tables, row, key, rule, core::RoutingCause::Recurring, now);
  // A discarded job keeps its row and its claim, but the run is reported as not enqueued.
  return {std::move(row), destination != core::JobDestination::Discarded};
}

StoredRun store_run(db::Pool& pool, const query_builder::TableConfig& tables, const RecurringRun& run,
                    Duration block_period) {
  return db::run_transaction(
      pool,
      [&](db::Connection& conn) {
        // Each attempt takes the time afresh: it is when its rows are written.
        return store_run_in(conn, tables, run, block_period, db::now_utc());
      },
      {.retry = &db::retry_deadlocks()});
}

}  // namespace tavrin::recurring
