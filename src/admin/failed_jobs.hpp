// Retrying and discarding failed jobs, each call one transaction over the
// shared retry and discard operations (core/failed_job_actions.hpp). Each
// function throws TavrinError (Generic) with the call's message.
#pragma once

#include <cstdint>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/failed_executions.hpp"

namespace tavrin::admin {

// The changes themselves, inside the caller's transaction (the dashboard runs
// them too): the job's failed execution is read locked, so a concurrent call
// on the same job waits and then finds it gone. False when there is none.
bool retry_failed_row(db::Connection& tx, const context::AppContext& ctx, std::int64_t job_id, db::Timestamp now);
bool discard_failed_row(db::Connection& tx, const query_builder::TableConfig& tables, std::int64_t job_id,
                        db::Timestamp now);

// False when the job has no failed execution (also once another call took it).
bool retry_failed(const context::AppContext& ctx, std::int64_t job_id);
bool discard_failed(const context::AppContext& ctx, std::int64_t job_id);

// Return the number of failed executions removed.
std::uint64_t retry_all_failed(const context::AppContext& ctx, const query_builder::failed_executions::Filter& filter);
std::uint64_t discard_all_failed(const context::AppContext& ctx,
                                 const query_builder::failed_executions::Filter& filter);

}  // namespace tavrin::admin
