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

// The caller's values of a new jobs row; the insert stamps created_at and updated_at.
struct NewJob {
  std::string queue_name;
  std::string class_name;
  std::optional<std::string> arguments;  // JSON text
  std::int32_t priority = 0;
  std::optional<std::string> active_job_id;
  std::optional<db::Timestamp> scheduled_at;
  std::optional<std::string> concurrency_key;
};

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job);
// The stored row: RETURNING * on PostgreSQL and SQLite, a read-back by id on MySQL.
Model insert_returning(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job);

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);
// Rows of the ids that exist, chunk by chunk, in no order within a chunk.
std::vector<Model> find_by_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                               std::span<const std::int64_t> ids);

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);
// Sets finished_at and updated_at to now, whether or not the job was finished.
std::uint64_t mark_finished(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);

// Jobs whose time is in [start, end); without an end there is no upper bound.
std::int64_t count_created_in_range(db::Connection& conn, const query_builder::TableConfig& tables,
                                    db::Timestamp start, std::optional<db::Timestamp> end);
std::int64_t count_finished_in_range(db::Connection& conn, const query_builder::TableConfig& tables,
                                     db::Timestamp start, std::optional<db::Timestamp> end);

// Distinct values, ascending.
std::vector<std::string> get_queue_names(db::Connection& conn, const query_builder::TableConfig& tables);
std::vector<std::string> get_class_names(db::Connection& conn, const query_builder::TableConfig& tables);

}  // namespace tavrin::query_builder::jobs
