// Where a stored job waits: ready, scheduled, blocked on its concurrency key,
// or nowhere (discarded). Runs in the caller's transaction and writes exactly
// one follow-up row, or marks the job finished. The enqueue and the retry of
// failed jobs both route through here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/conflicts.hpp"
#include "query_builder/table_config.hpp"
#include "core/job_destination.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"
#include "utils/duration.hpp"

namespace tavrin::core {

// How a keyed job is held to its key's limit.
struct ConcurrencyRule {
  std::int32_t limit = 1;
  context::ConcurrencyConflict on_conflict = context::ConcurrencyConflict::Block;
  // How long the key's semaphore row lives after its last use; absent: the
  // semaphore's default.
  std::optional<std::chrono::seconds> slot_expiry;
  // How long a blocked job waits before the dispatcher may release it.
  Duration block_period = Duration::seconds(60);
};

// An enqueued job's rule: its limit (1 when absent) and policy. Its slot's row
// keeps the semaphore's default expiry, whatever the block period.
ConcurrencyRule enqueue_rule(std::optional<std::int32_t> limit, context::ConcurrencyConflict on_conflict,
                             Duration block_period);

// Who routes: the decisions are the same, the log events differ.
enum class RoutingCause { Enqueue, Retry, Promotion, Recurring };

// A job due later than `now` takes no slot: the dispatcher takes it when it
// promotes the job.
inline bool due_later(db::Timestamp scheduled_at, db::Timestamp now) { return scheduled_at > now; }

// A job's concurrency key as routing reads it: an absent key is the empty one (none).
inline std::string_view key_view(const std::optional<std::string>& key) {
  return key ? std::string_view(*key) : std::string_view();
}

// Where a job goes without taking a slot: Scheduled when due later, Ready when
// it has no key (an empty key is none); nothing when it must take a slot.
std::optional<JobDestination> slotless_destination(db::Timestamp scheduled_at, std::string_view concurrency_key,
                                                   db::Timestamp now);

// The INFO event of a job parked as a scheduled execution.
void announce_scheduled(std::int64_t job_id, db::Timestamp scheduled_at);

// A new job: scheduled, ready or, keyed and due, as route_due_job says.
// Throws the db::DbError of the first statement that fails, or TavrinError
// (a body failure) when the block period ends past the year 9999.
JobDestination route_job(db::Connection& conn, const query_builder::TableConfig& tables,
                         const entities::tavrin_jobs::Model& row, db::Timestamp scheduled_at,
                         std::string_view concurrency_key, const ConcurrencyRule& rule, db::Timestamp now);

// A job due now: ready when its key (empty: none) has a free slot, else
// blocked until now + block_period or discarded (its row stays, marked
// finished), as the rule says. Throws as route_job.
JobDestination route_due_job(db::Connection& conn, const query_builder::TableConfig& tables,
                             const entities::tavrin_jobs::Model& row, std::string_view concurrency_key,
                             const ConcurrencyRule& rule, RoutingCause cause, db::Timestamp now);

}  // namespace tavrin::core
