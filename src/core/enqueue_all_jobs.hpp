// Storing many jobs in one transaction with multi-row statements.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "query_builder/table_config.hpp"
#include "core/prepared_job.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"
#include "utils/duration.hpp"

namespace tavrin::core {

struct EnqueuedJobs {
  std::vector<entities::tavrin_jobs::Model> rows;  // in the order of the prepared jobs
  std::set<std::string> ready_queues;              // queues that got a ready job
};

// The body of the bulk enqueue transaction: every job ends as if enqueued
// alone. `now` is the batch's one time: every row's created_at (and the jobs'
// updated_at), the due time of a job without one, the routing's now.
// Statements run in this order: the jobs rows, the routing of keyed jobs due
// now (one by one, sorted by key, so concurrent batches take the semaphore
// rows in one order), the ready executions, the scheduled executions. Throws
// db::DbError, or TavrinError for a failed check of its own.
EnqueuedJobs enqueue_all_jobs(db::Connection& conn, const query_builder::TableConfig& tables,
                              Duration concurrency_duration, std::span<const PreparedJob> jobs, db::Timestamp now);

}  // namespace tavrin::core
