// Where a newly stored job waits: ready, scheduled, blocked on its
// concurrency key, or nowhere (discarded). Runs in the caller's transaction
// and writes exactly one follow-up row, or marks the job finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "context/conflicts.hpp"
#include "query_builder/table_config.hpp"
#include "core/job_destination.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"
#include "utils/duration.hpp"

namespace tavrin::core {

// What routing reads of the job besides its row.
struct JobRouting {
  std::string_view class_name;
  db::Timestamp scheduled_at;
  std::optional<std::int32_t> concurrency_limit;  // 1 when absent
  context::ConcurrencyConflict on_conflict = context::ConcurrencyConflict::Block;

  std::int32_t limit() const { return concurrency_limit.value_or(1); }
};

// A job due later than `now` takes no slot: the dispatcher takes it when it
// promotes the job.
inline bool due_later(db::Timestamp scheduled_at, db::Timestamp now) { return scheduled_at > now; }

// The INFO event of a job parked as a scheduled execution.
void announce_scheduled(std::int64_t job_id, db::Timestamp scheduled_at);

// An empty `concurrency_key` means no concurrency control. Throws the
// db::DbError of the first statement that fails.
JobDestination route_job(db::Connection& conn, const query_builder::TableConfig& tables,
                         const entities::tavrin_jobs::Model& row, const JobRouting& job,
                         std::string_view concurrency_key, Duration concurrency_duration, db::Timestamp now);

// The refused-slot step of route_job: block the job until the key's expiry,
// or discard it (its row stays, marked finished).
JobDestination handle_concurrency_conflict(db::Connection& conn, const query_builder::TableConfig& tables,
                                           const entities::tavrin_jobs::Model& row, const JobRouting& job,
                                           std::string_view concurrency_key, Duration concurrency_duration,
                                           db::Timestamp now);

}  // namespace tavrin::core
