// Statements of the ready executions table, among them the locked fetches of
// the claim.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "entities/tavrin_jobs.hpp"
#include "entities/tavrin_ready_executions.hpp"

namespace tavrin::query_builder::ready_executions {

using Model = entities::tavrin_ready_executions::Model;

// A job to make ready; created_at is the insert's `now`.
struct ReadyEntry {
  std::int64_t job_id = 0;
  std::string queue_name;
  std::int32_t priority = 0;
};

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, db::Timestamp now);
// Multi-row inserts within the bound-value limit; an empty list sends nothing.
void insert_all(db::Connection& conn, const query_builder::TableConfig& tables, std::span<const ReadyEntry> rows,
                db::Timestamp now);

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);
std::uint64_t delete_by_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                            std::span<const std::int64_t> ids);

// The next rows by priority, then job id, locked until the caller's transaction
// ends (PostgreSQL and MySQL): with `skip_locked` rows locked by others are
// passed over, without it the fetch waits for them. SQLite takes no row locks.
std::optional<Model> find_one_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                         const std::optional<std::string>& queue_name, bool skip_locked);
std::vector<Model> find_many_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                        const std::optional<std::string>& queue_name, std::int64_t limit,
                                        bool skip_locked);

// The claim of the next rows (as find_many_for_update picks them) in one
// statement, where the backend can modify several tables in one (PostgreSQL's
// WITH): their ready rows deleted, a claim of `process_id` inserted for each,
// and the claims returned with their jobs in pick order. Inside the caller's
// transaction.
struct TakenClaim {
  entities::tavrin_claimed_executions::Model claim;
  std::optional<entities::tavrin_jobs::Model> job;
};
bool can_take_in_one_statement(db::Backend backend);
std::vector<TakenClaim> take_into_claimed(
    db::Connection& conn, const query_builder::TableConfig& tables, const std::optional<std::string>& queue_name,
    std::int64_t limit, bool skip_locked, std::optional<std::int64_t> process_id, db::Timestamp now);
std::vector<Model> find_many_in_queues_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                                  std::span<const std::string> queue_names, std::int64_t limit,
                                                  bool skip_locked);

// Queue names with ready rows that begin with `prefix` (taken literally), ascending.
std::vector<std::string> find_matching_queue_names(db::Connection& conn, const query_builder::TableConfig& tables,
                                                   std::string_view prefix);
std::vector<std::string> find_all_queue_names(db::Connection& conn, const query_builder::TableConfig& tables);

std::unordered_map<std::string, std::int64_t> count_by_queue(db::Connection& conn,
                                                             const query_builder::TableConfig& tables);

std::uint64_t delete_by_job_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id);

}  // namespace tavrin::query_builder::ready_executions
