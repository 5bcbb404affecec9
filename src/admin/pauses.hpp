// Pausing and resuming queues: a queue is paused while the pauses table holds
// a row with its name, so every client on the database sees the same state.
// Each function throws TavrinError (Generic) with the call's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/call.hpp"
#include "context/app_context.hpp"
#include "db/connection.hpp"

namespace tavrin::admin {

// The changes themselves, on a connection the caller holds: the dashboard
// runs each in a transaction of its own, the Python methods statement by
// statement.

// True when this call inserted the pause row.
bool pause_queue(db::Connection& conn, const query_builder::TableConfig& tables, const std::string& queue_name);
// True when a pause row was removed.
bool resume_queue(db::Connection& conn, const query_builder::TableConfig& tables, const std::string& queue_name);
// Pauses every queue that has a jobs row and no pause yet, one row at a time;
// returns how many it paused.
std::uint64_t pause_all(db::Connection& conn, const query_builder::TableConfig& tables);
// Returns the number of pause rows removed.
std::uint64_t resume_all(db::Connection& conn, const query_builder::TableConfig& tables);

// The Python methods, on a connection of `ctx`, each statement committing by
// itself (a failing pause_all keeps the rows inserted before it).
bool pause_queue(const context::AppContext& ctx, const std::string& queue_name);
bool resume_queue(const context::AppContext& ctx, const std::string& queue_name);
bool queue_paused(const context::AppContext& ctx, const std::string& queue_name);
// Sorted by the bytes of the names.
std::vector<std::string> paused_queues(const context::AppContext& ctx);
std::uint64_t pause_all(const context::AppContext& ctx);
std::uint64_t resume_all(const context::AppContext& ctx);

}  // namespace tavrin::admin
