/*
 * Decides where a stored job goes and writes the matching execution row. slotless_destination
 * settles the cases that need no semaphore, and route_job adds the scheduled case for a single
 * enqueue. route_due_job handles a job that is due now: with a key it asks the semaphore for a
 * slot, and when refused it either finishes the job (Discard) or blocks it until now plus the
 * rule's block period; otherwise, or once it holds a slot, the job becomes ready. Log messages
 * depend on RoutingCause, so enqueue, promotion, retry and recurring runs each report under their
 * own target.
 */
#include "core/route_job.hpp"

#include <string>

#include "core/concurrency_duration.hpp"
#include "entities/debug_value.hpp"
#include "error/debug_text.hpp"
#include "logging/log.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "semaphore/semaphore.hpp"

namespace tavrin::core {
namespace {

using Model = entities::tavrin_jobs::Model;

// The retry's events keep the target of the failed-job actions that raise them.
constexpr const char* kRetryTarget = "tavrin::entities::tavrin_failed_executions";

// Timestamps in log fields use the same debug form as other logged values.
std::string debug_form(db::Timestamp ts) {
  std::string out;
  entities::append_debug(out, ts);
  return out;
}

// A recurring run names the slot's own expiry in its discard event, 0 without one.
void log_refused_recurring_slot(const Model& row, std::string_view key, const ConcurrencyRule& rule) {
  TAVRIN_LOG_WARN("tavrin::scheduler", "Scheduler: Failed to acquire semaphore for key: {}", key);
  // Only the Discard policy gets the event; a Block refusal logs only the warning above.
  if (rule.on_conflict != context::ConcurrencyConflict::Discard) return;
  TAVRIN_LOG_EVENT(Warn, "tavrin::scheduler", ("job_id", row.id),
                   "Job `{}' discarded due to: {{key={}, limit={}, duration={}s}}", row.class_name, debug_quoted(key),
                   rule.limit, rule.slot_expiry ? rule.slot_expiry->count() : 0);
}

void log_refused_slot(const Model& row, std::string_view key, const ConcurrencyRule& rule, RoutingCause cause) {
  if (cause == RoutingCause::Recurring) return log_refused_recurring_slot(row, key, rule);
  const bool block = rule.on_conflict == context::ConcurrencyConflict::Block;
  // Promotion and retry events carry the key as a field, not in the message, and show neither the
  // limit nor the period.
  if (cause == RoutingCause::Promotion) {
    if (block) {
      TAVRIN_LOG_EVENT(Info, "tavrin::dispatcher", ("job_id", row.id, "concurrency_key", key),
                       "Scheduled job `{}' blocked due to concurrency limit", row.class_name);
    } else {
      TAVRIN_LOG_EVENT(Warn, "tavrin::dispatcher", ("job_id", row.id, "concurrency_key", key),
                       "Scheduled job `{}' discarded due to concurrency limit", row.class_name);
    }
    return;
  }
  if (cause == RoutingCause::Retry) {
    if (block) {
      TAVRIN_LOG_EVENT(Info, kRetryTarget, ("job_id", row.id, "concurrency_key", key),
                       "Retried job `{}' blocked due to concurrency limit", row.class_name);
    } else {
      TAVRIN_LOG_EVENT(Warn, kRetryTarget, ("job_id", row.id, "concurrency_key", key),
                       "Retried job `{}' discarded due to concurrency limit", row.class_name);
    }
    return;
  }
  // Enqueue events show the key, the limit and the block period in the message; the period prints
  // block_period.secs.
  if (block) {
    TAVRIN_LOG_EVENT(Info, "tavrin::core", ("job_id", row.id), "Job `{}' blocked due to: {{key={}, limit={}, duration={}s}}",
                     row.class_name, debug_quoted(key), rule.limit, rule.block_period.secs);
  } else {
    TAVRIN_LOG_EVENT(Warn, "tavrin::core", ("job_id", row.id), "Job `{}' discarded due to: {{key={}, limit={}, duration={}s}}",
                     row.class_name, debug_quoted(key), rule.limit, rule.block_period.secs);
  }
}

}  // namespace

ConcurrencyRule enqueue_rule(std::optional<std::int32_t> limit, context::ConcurrencyConflict on_conflict,
                             Duration block_period) {
  // slot_expiry is left empty, so acquire_semaphore is called without one for enqueued jobs; a
  // missing limit means 1.
  return {limit.value_or(1), on_conflict, std::nullopt, block_period};
}

std::optional<JobDestination> slotless_destination(db::Timestamp scheduled_at, std::string_view concurrency_key,
                                                   db::Timestamp now) {
  // A future due time is checked first, so a keyed job scheduled later takes no slot now; for
  // example a scheduled_at one hour after now gives Scheduled whatever the key.
  if (due_later(scheduled_at, now)) return JobDestination::Scheduled;
  if (concurrency_key.empty()) return JobDestination::Ready;
  // An empty result means the job is due and keyed, so routing needs a semaphore.
  return std::nullopt;
}

void announce_scheduled(std::int64_t job_id, db::Timestamp scheduled_at) {
  TAVRIN_LOG_EVENT(Info, "tavrin::core", ("job_id", job_id, "scheduled_at", debug_form(scheduled_at)),
                   "Job scheduled for future execution");
}

JobDestination route_job(db::Connection& conn, const query_builder::TableConfig& tables, const Model& row,
                         db::Timestamp scheduled_at, std::string_view concurrency_key, const ConcurrencyRule& rule,
                         db::Timestamp now) {
  if (due_later(scheduled_at, now)) {
    announce_scheduled(row.id, scheduled_at);
    query_builder::scheduled_executions::insert(conn, tables, row.id, row.queue_name, row.priority, scheduled_at,
                                                now);
    return JobDestination::Scheduled;
  }
  return route_due_job(conn, tables, row, concurrency_key, rule, RoutingCause::Enqueue, now);
}

JobDestination route_due_job(db::Connection& conn, const query_builder::TableConfig& tables, const Model& row,
                             std::string_view concurrency_key, const ConcurrencyRule& rule, RoutingCause cause,
                             db::Timestamp now) {
  if (!concurrency_key.empty()) {
    if (!semaphore::acquire_semaphore(conn, tables, concurrency_key, rule.limit, now, rule.slot_expiry)) {
      log_refused_slot(row, concurrency_key, rule, cause);
      // Discard ends the job as finished with no execution row; any other policy leaves it
      // blocked.
      if (rule.on_conflict == context::ConcurrencyConflict::Discard) {
        query_builder::jobs::mark_finished(conn, tables, row.id, now);
        return JobDestination::Discarded;
      }
      // The blocked row's expiry is now plus block_period; expiry_after throws TavrinError when
      // that passes the year 9999.
      query_builder::blocked_executions::insert(conn, tables, row.id, row.queue_name, row.priority,
                                                std::string(concurrency_key), expiry_after(now, rule.block_period),
                                                now);
      return JobDestination::Blocked;
    }
    // Promotion and retry acquire a slot without logging; only enqueue and recurring runs log the
    // success.
    if (cause == RoutingCause::Enqueue) {
      TAVRIN_LOG_EVENT(Info, "tavrin::core", ("job_id", row.id, "concurrency_key", concurrency_key),
                       "Semaphore acquired");
    } else if (cause == RoutingCause::Recurring) {
      TAVRIN_LOG_INFO("tavrin::scheduler", "Scheduler: Semaphore acquired for key: {}", concurrency_key);
    }
  }
  // Reached without a key, or with a slot held.
  query_builder::ready_executions::insert(conn, tables, row.id, row.queue_name, row.priority, now);
  return JobDestination::Ready;
}

}  // namespace tavrin::core
