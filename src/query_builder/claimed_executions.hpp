// Statements of the claimed executions table: which process holds which job.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_claimed_executions.hpp"

namespace tavrin::query_builder::claimed_executions {

using Model = entities::tavrin_claimed_executions::Model;

// One claim, written exactly as given (the claim passes one time for the batch).
struct ClaimEntry {
  std::int64_t job_id = 0;
  std::optional<std::int64_t> process_id;
  db::Timestamp created_at;
};

// The stored rows, chunk by chunk in input order; within a chunk in the
// database's RETURNING order, on MySQL (read back by job id) by ascending job id.
// A job that is already claimed fails the whole call on the unique job_id.
std::vector<Model> insert_all_returning(db::Connection& conn, const query_builder::TableConfig& tables,
                                        std::span<const ClaimEntry> entries);
// Ordered by job id within each chunk of ids.
std::vector<Model> find_by_job_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                                   std::span<const std::int64_t> job_ids);

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);
std::vector<Model> find_by_process_id(db::Connection& conn, const query_builder::TableConfig& tables,
                                      std::int64_t process_id);
std::int64_t count_by_process_id(db::Connection& conn, const query_builder::TableConfig& tables,
                                 std::int64_t process_id);
// Filters compare the claimed job's jobs row exactly; without filters no join is made.
std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables,
                       const std::optional<std::string>& class_name, const std::optional<std::string>& queue_name);
std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);

// Hands every claim of one process row to another; returns how many moved.
std::uint64_t move_to_process(db::Connection& conn, const query_builder::TableConfig& tables,
                              std::int64_t from_process_id, std::int64_t to_process_id);

}  // namespace tavrin::query_builder::claimed_executions
