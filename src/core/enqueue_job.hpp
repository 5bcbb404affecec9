// Storing one job: its jobs row and the row that tells where it waits.
#pragma once

#include "query_builder/table_config.hpp"
#include "core/job_destination.hpp"
#include "core/job_record.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"
#include "utils/duration.hpp"

namespace tavrin::core {

struct EnqueuedJob {
  entities::tavrin_jobs::Model row;
  JobDestination destination = JobDestination::Ready;
};

// A job due by `now` with a concurrency key needs a slot, so several
// statements that must commit together.
bool takes_semaphore(const JobRecord& job, db::Timestamp now);

// The body of the enqueue transaction; `now` is its start, the enqueue time of
// the document and the routing's now. Throws db::DbError.
EnqueuedJob enqueue_job(db::Connection& conn, const query_builder::TableConfig& tables, const JobRecord& job,
                        Duration concurrency_duration, db::Timestamp now);

// Runs enqueue_job on a connection of `pool`: on PostgreSQL a job that takes
// no slot is one statement, atomic on its own; every other job runs in a
// transaction that is tried again on deadlock or serialization failure.
// Failures of the body are thrown as db::TransactionBodyError, failures to
// connect, begin or commit as plain db::DbError.
EnqueuedJob store_job(db::Pool& pool, const query_builder::TableConfig& tables, const JobRecord& job,
                      Duration concurrency_duration);

}  // namespace tavrin::core
