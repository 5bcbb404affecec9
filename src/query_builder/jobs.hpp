// Statements of the jobs table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"

namespace tavrin::query_builder::jobs {

using Model = entities::tavrin_jobs::Model;

// The caller's values of a new jobs row; the insert stamps created_at and
// updated_at with its `now`.
struct NewJob {
  std::string queue_name;
  std::string class_name;
  std::optional<std::string> arguments;  // JSON text
  std::int32_t priority = 0;
  std::optional<std::string> active_job_id;
  std::optional<db::Timestamp> scheduled_at;
  std::optional<std::string> concurrency_key;
};

// Where a job waits once stored.
enum class Execution { Ready, Scheduled };

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job, db::Timestamp now);
// The stored row: RETURNING * on PostgreSQL and SQLite, a read-back by id on
// MySQL. Throws TavrinError (a body failure) when no row comes back.
Model insert_returning(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job,
                       db::Timestamp now);

// Multi-row inserts, cut to stay within the bound-value and packet limits,
// yielding the stored rows in the order of `jobs`. No backend promises the
// order of a multi-row insert's rows, so they are matched to the jobs by
// active_job_id, which every job must have (MySQL reads its rows back by it).
std::vector<Model> insert_all_returning(db::Connection& conn, const query_builder::TableConfig& tables,
                                        std::span<const NewJob> jobs, db::Timestamp now);

// PostgreSQL only: the jobs row and its ready or scheduled execution (the
// execution's scheduled_at is the job's) in one statement, so a job that
// takes no semaphore costs one round trip. Yields the stored jobs row.
Model insert_with_execution(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job,
                            Execution execution, db::Timestamp now);

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);
// Rows of the ids that exist, chunk by chunk, in no order within a chunk.
std::vector<Model> find_by_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                               std::span<const std::int64_t> ids);

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);
// Sets finished_at and updated_at to `now`, whether or not the job was finished.
std::uint64_t mark_finished(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id,
                            db::Timestamp now);

// Jobs whose time is in [start, end); without an end there is no upper bound.
std::int64_t count_created_in_range(db::Connection& conn, const query_builder::TableConfig& tables,
                                    db::Timestamp start, std::optional<db::Timestamp> end);
std::int64_t count_finished_in_range(db::Connection& conn, const query_builder::TableConfig& tables,
                                     db::Timestamp start, std::optional<db::Timestamp> end);

// Distinct values, ascending.
std::vector<std::string> get_queue_names(db::Connection& conn, const query_builder::TableConfig& tables);
std::vector<std::string> get_class_names(db::Connection& conn, const query_builder::TableConfig& tables);

// Rewrites the stored document (a failed job keeps its raised counters).
std::uint64_t update_arguments(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id,
                               const std::string& arguments, db::Timestamp now);

}  // namespace tavrin::query_builder::jobs
