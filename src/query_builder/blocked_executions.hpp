// Statements of the blocked executions table: jobs waiting for a free
// concurrency slot of their key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_blocked_executions.hpp"

namespace tavrin::query_builder::blocked_executions {

using Model = entities::tavrin_blocked_executions::Model;

// Stamps created_at with `now`; `expires_at` is stored as given.
std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, const std::string& concurrency_key,
                    db::Timestamp expires_at, db::Timestamp now);

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);

// The key's next blocked row (lowest priority, then lowest job id), expired or
// not, locked until the caller's transaction ends on PostgreSQL and MySQL.
// With `use_skip_locked` rows that other transactions hold are passed over;
// without it the fetch waits for them.
std::optional<Model> find_one_by_key_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                                const std::string& concurrency_key, bool use_skip_locked);

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);
std::uint64_t delete_by_job_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id);

// Blocked rows of the job class (joined through the jobs table) and of the
// queue; an absent filter applies no condition.
std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables,
                       const std::optional<std::string>& class_name, const std::optional<std::string>& queue_name);

}  // namespace tavrin::query_builder::blocked_executions
