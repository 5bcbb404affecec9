// Inserts of new jobs rows shared by the single and the bulk enqueue.
#pragma once

#include "query_builder/table_config.hpp"
#include "core/job_destination.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/statement.hpp"

namespace tavrin::core {

// The jobs insert, without rows: queue_name, class_name, arguments, priority,
// active_job_id, scheduled_at, concurrency_key, created_at, updated_at.
query_builder::Insert jobs_insert(const query_builder::TableConfig& tables);

// PostgreSQL only: the jobs row and its ready or scheduled execution (as
// `destination` says) in one statement, so a job that takes no semaphore
// costs one round trip. Yields the stored jobs row.
entities::tavrin_jobs::Model insert_job_with_execution(db::Connection& conn, const query_builder::TableConfig& tables,
                                                       const query_builder::jobs::NewJob& job,
                                                       JobDestination destination, db::Timestamp now);

}  // namespace tavrin::core
