// Releasing and cancelling jobs that wait: blocked ones (for a concurrency
// slot) and scheduled ones (for their run time), addressed by the job's id.
// Each call is one transaction. A row is taken by a locked read or a delete
// whose count is checked, so racing the dispatcher or a worker that releases
// the same row, the job ends in exactly one place. Unblocking writes the ready
// row directly and leaves the concurrency semaphore alone: it is the
// operator's override. Each function throws TavrinError (Generic) with the
// call's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/admin_waiting.hpp"

namespace tavrin::admin {

using query_builder::admin_waiting::IdKind;
using query_builder::admin_waiting::RowRef;

// The changes themselves, inside the caller's transaction; the dashboard
// runs them too, naming rows by their own id. Each returns the job's id, or
// nothing when the row is gone, in which case nothing was written.
std::optional<std::int64_t> unblock_row(db::Connection& tx, const query_builder::TableConfig& tables, RowRef row,
                                        db::Timestamp now);
std::optional<std::int64_t> cancel_blocked_row(db::Connection& tx, const query_builder::TableConfig& tables,
                                               RowRef row);
std::optional<std::int64_t> cancel_scheduled_row(db::Connection& tx, const query_builder::TableConfig& tables,
                                                 RowRef row, db::Timestamp now);
// Returns how many blocked rows were made ready.
std::uint64_t unblock_matching(db::Connection& tx, const context::AppContext& ctx,
                               const std::optional<std::string>& class_name,
                               const std::optional<std::string>& queue_name, db::Timestamp now);

// The Python methods, each one transaction on a connection of `ctx`.

// False when the job has no blocked execution.
bool unblock(const context::AppContext& ctx, std::int64_t job_id);
// Blocked rows of the class (the job's) and of the queue (the blocked row's);
// returns how many were made ready.
std::uint64_t unblock_all(const context::AppContext& ctx, const std::optional<std::string>& class_name,
                          const std::optional<std::string>& queue_name);
// Removes the blocked row and the jobs row; false when there was no blocked row.
bool cancel_blocked(const context::AppContext& ctx, std::int64_t job_id);
// Removes the scheduled row and marks the job finished; false when there was none.
bool cancel_scheduled(const context::AppContext& ctx, std::int64_t job_id);

}  // namespace tavrin::admin
