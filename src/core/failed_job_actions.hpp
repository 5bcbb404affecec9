// Retry and discard of failed jobs, one at a time or all that match a filter.
// Each runs inside the caller's transaction; the Python administration methods
// and the dashboard both use them.
//
// A failed execution is taken by deleting it, and an operation goes on only
// for the rows it actually deleted (bulk selections are read locked first), so
// a retry and a discard of the same job racing each other never both take
// effect: the job ends either ready again or discarded.
#pragma once

#include <cstdint>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "entities/tavrin_failed_executions.hpp"
#include "entities/tavrin_jobs.hpp"
#include "query_builder/failed_executions.hpp"

namespace tavrin::core::failed_job_actions {

// Each takes the operation's `now`, the time of every row it writes.

// Routes a job again: ready at once, or, when its concurrency key has no free
// slot, blocked or finished by its class's conflict policy.
void route_retried_job(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
                       const entities::tavrin_jobs::Model& job, db::Timestamp now);

// Throw TavrinError (a body failure) "Job with ID {} not found" when the job or
// its failed execution is gone.
void retry(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
           const entities::tavrin_failed_executions::Model& failed, db::Timestamp now);
void discard(db::Connection& tx, const query_builder::TableConfig& tables, const entities::tavrin_failed_executions::Model& failed, db::Timestamp now);

// Return the number of failed executions deleted.
std::uint64_t retry_all(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
                        const query_builder::failed_executions::Filter& filter, db::Timestamp now);
std::uint64_t discard_all(db::Connection& tx, const query_builder::TableConfig& tables,
                          const query_builder::failed_executions::Filter& filter, db::Timestamp now);

}  // namespace tavrin::core::failed_job_actions
