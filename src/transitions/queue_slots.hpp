// Queue concurrency slots: how many jobs of one queue may be claimed at once
// across all workers, counted in the semaphore row "queue:{name}". A queue
// without a configured limit has no row and costs no statement.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"

namespace tavrin::transitions {

// "queue:{name}".
std::string queue_slot_key(std::string_view queue_name);

// The configured limit of the queue, none when it has no limit.
std::optional<std::int32_t> queue_limit(const context::AppContext& ctx, std::string_view queue_name);

// How long a slot row lives after its last use: the concurrency control
// period, or none (the semaphore default) when it does not fit in seconds.
std::optional<std::chrono::seconds> slot_period(const context::AppContext& ctx);

// In the caller's transaction: true when the queue has no limit or a slot was
// taken, false when all its slots are taken.
bool try_acquire_queue_slot(const context::AppContext& ctx, db::Connection& conn, std::string_view queue_name,
                            db::Timestamp now);

// Takes up to `wanted` slots of a limited queue at once (the row is locked
// first, so concurrent claimers count one after another); returns how many
// were taken, the first of them as one acquire each would have.
std::int64_t take_queue_slots(const context::AppContext& ctx, db::Connection& conn, std::string_view queue_name,
                              std::int32_t limit, std::int64_t wanted, db::Timestamp now);

// Gives one slot back (never above the limit); a queue without a limit or a
// missing row is left alone. A failure is logged WARN and rethrown.
void release_queue_slot(const context::AppContext& ctx, db::Connection& conn, std::string_view queue_name,
                        db::Timestamp now);

}  // namespace tavrin::transitions
