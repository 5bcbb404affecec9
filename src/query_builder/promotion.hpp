// Statements of the promotion of due scheduled jobs: the locked fetch of a
// batch and the delete of the rows it promoted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_scheduled_executions.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::scheduled_executions {

using Model = entities::tavrin_scheduled_executions::Model;

// Up to `limit` rows due at `now` (scheduled_at <= now) by scheduled_at, then
// priority, then job id. The rows stay locked until the caller's transaction ends on
// PostgreSQL and MySQL: with `skip_locked` rows held by another transaction are
// passed over, without it the fetch waits for them. SQLite takes no row
// locks; its write transactions already run one at a time.
std::vector<Model> find_due(db::Connection& conn, const query_builder::TableConfig& tables, std::uint64_t limit,
                            bool skip_locked, db::Timestamp now);

// Deletes the rows of the scheduled-execution ids, chunk by chunk; the number
// of rows deleted.
std::uint64_t delete_by_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                            std::span<const std::int64_t> ids);

}  // namespace tavrin::query_builder::scheduled_executions
