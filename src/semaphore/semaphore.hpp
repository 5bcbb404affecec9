// Concurrency semaphores: a key's free slots, taken and returned inside the
// caller's transaction through the semaphores table's conditional statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"

namespace tavrin::semaphore {

// Without a duration a slot's row expires 120 s after its last use.
inline constexpr std::chrono::seconds kDefaultExpiry{120};

// Takes a slot of `key`: true when one was free (the first acquire creates the
// row with limit - 1), false when none is.
bool acquire_semaphore(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                       std::int32_t limit, db::Timestamp now,
                       std::optional<std::chrono::seconds> duration = std::nullopt);

// Returns a slot (never above `limit`) or, at the limit, refreshes the expiry;
// false only when the key has no row.
bool release_semaphore(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                       std::int32_t limit, db::Timestamp now,
                       std::optional<std::chrono::seconds> duration = std::nullopt);

// When a rate-limited job should try again: after the share of the window the
// excess needs (at least 1 s from now), plus a per-job spread across the window.
// Throws TavrinError (a body failure) "rate-limit: invalid retry_at timestamp"
// outside the calendar range.
db::Timestamp solve_retry_at(std::int32_t previous_count, std::int32_t limit, double estimated_count,
                             std::int64_t now_secs, std::int64_t window_secs, std::int64_t next_window_start,
                             std::int64_t job_id);

}  // namespace tavrin::semaphore
