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

// The body of the enqueue transaction; `now` is the enqueue's one time: the
// rows' created_at and updated_at, the document's enqueued_at and the
// routing's now. Throws db::DbError, or TavrinError for a failed check of its own.
EnqueuedJob enqueue_job(db::Connection& conn, const query_builder::TableConfig& tables, const JobRecord& job,
                        Duration concurrency_duration, db::Timestamp now);

// Runs enqueue_job on a connection of `pool`: on PostgreSQL a job that takes
// no slot is one statement, atomic on its own; every other job runs in a
// transaction that is tried again on deadlock or serialization failure.
// Database failures of the body are thrown as db::TransactionBodyError,
// failures to connect, begin or commit (the one statement's own commit
// included, a db::CommitError) as plain db::DbError; TavrinError passes
// unchanged.
EnqueuedJob store_job(db::Pool& pool, const query_builder::TableConfig& tables, const JobRecord& job,
                      Duration concurrency_duration, db::Timestamp now);

}  // namespace tavrin::core
