// The one transaction in which a run of a recurring task becomes a job:
// exactly once per (task key, run time), however many schedulers try.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/concurrency_constraint.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"
#include "query_builder/table_config.hpp"
#include "utils/duration.hpp"

namespace tavrin::recurring {

// A run prepared for storing.
struct RecurringRun {
  std::string queue_name;  // the jobs row's queue (the forced queue when one is set)
  std::string class_name;
  std::string arguments;  // the job document
  std::string active_job_id;
  std::string task_key;
  db::Timestamp run_at;
  std::int32_t priority = 0;
  std::optional<context::ConcurrencyConstraint> constraint;
};

struct StoredRun {
  entities::tavrin_jobs::Model row;  // as inserted
  // A ready or blocked execution was written. False when another transaction
  // owns the pair (the job row is deleted again) or the concurrency policy
  // discarded the job (it stays, finished, and keeps the pair).
  bool enqueued = false;
};

// The body: the jobs row, the claim of (task key, run time), then the job's
// execution under its constraint. `block_period` is how long a blocked job
// waits when the constraint has no duration of its own. Throws db::DbError,
// or TavrinError (a body failure) when an expiry leaves the date range.
StoredRun store_run_in(db::Connection& conn, const query_builder::TableConfig& tables, const RecurringRun& run,
                       Duration block_period, db::Timestamp now);

// The body in a transaction of its own on a connection of `pool`, run again on
// a deadlock or serialization failure (concurrent schedulers claiming one
// pair on MySQL). Throws as db::run_transaction does.
StoredRun store_run(db::Pool& pool, const query_builder::TableConfig& tables, const RecurringRun& run,
                    Duration block_period);

}  // namespace tavrin::recurring
