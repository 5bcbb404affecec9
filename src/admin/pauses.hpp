// Pausing and resuming queues: a queue is paused while the pauses table holds
// a row with its name, so every client on the database sees the same state.
// Each function throws TavrinError (Generic) with the call's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/call.hpp"
#include "context/app_context.hpp"

namespace tavrin::admin {

// True when this call inserted the pause row.
bool pause_queue(const context::AppContext& ctx, const std::string& queue_name, Through through = Through::client_pool);
// True when a pause row was removed.
bool resume_queue(const context::AppContext& ctx, const std::string& queue_name,
                  Through through = Through::client_pool);
bool queue_paused(const context::AppContext& ctx, const std::string& queue_name);
// Sorted by the bytes of the names.
std::vector<std::string> paused_queues(const context::AppContext& ctx);
// Pauses every queue that has a jobs row and no pause yet, one row at a time
// (a failure keeps the rows inserted before it); returns how many it paused.
std::uint64_t pause_all(const context::AppContext& ctx, Through through = Through::client_pool);
// Returns the number of pause rows removed.
std::uint64_t resume_all(const context::AppContext& ctx, Through through = Through::client_pool);

}  // namespace tavrin::admin
