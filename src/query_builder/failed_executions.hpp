// Statements of the failed executions table: at most one failure record per job.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_failed_executions.hpp"
#include "query_builder/statement.hpp"

namespace tavrin::query_builder::failed_executions {

using Model = entities::tavrin_failed_executions::Model;

// Which failed executions a list, count, bulk retry or bulk discard covers.
// An absent value applies no condition; a present empty text still does.
struct Filter {
  std::optional<std::string> class_name = {};      // the job's class, exactly
  std::optional<std::string> queue_name = {};      // the job's queue, exactly
  std::optional<db::Timestamp> created_since = {};  // inclusive
  std::optional<db::Timestamp> created_until = {};  // inclusive
  // A LIKE pattern over the error text, with the backslash as its escape
  // character on every backend.
  std::optional<std::string> error_pattern = {};
};

// Records the failure unless the job already has one, which is left as it is;
// returns the new row's id, or 0 when the job had a failed execution already.
// created_at is `now`.
std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::optional<std::string>& error, db::Timestamp now);

std::optional<Model> find_by_job_id(db::Connection& conn, const query_builder::TableConfig& tables,
                                    std::int64_t job_id);

// Every matching row, in the database's order. With a lock, the rows stay
// locked until the caller's transaction ends (PostgreSQL and MySQL).
std::vector<Model> find_all(db::Connection& conn, const query_builder::TableConfig& tables, const Filter& filter,
                            Lock lock = Lock::None);
std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables, const Filter& filter);

// Rows created in [from, to); without `to` there is no upper bound.
std::int64_t count_created_in_range(db::Connection& conn, const query_builder::TableConfig& tables, db::Timestamp from,
                                    std::optional<db::Timestamp> to);

std::uint64_t delete_by_job_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id);
// Deletes chunk by chunk within the backend's bound-value limit; an empty list
// sends nothing.
std::uint64_t delete_by_job_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                                std::span<const std::int64_t> job_ids);

}  // namespace tavrin::query_builder::failed_executions
