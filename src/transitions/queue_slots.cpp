/*
 * Counts queue slots in a semaphore row keyed "queue:{name}", only for queues listed in
 * experimental_queue_concurrency. A claim takes slots in bulk by locking the row and decrementing
 * its free count, creating the row on first use. An outcome gives one slot back through
 * release_semaphore. Both sides share the row's expiry, taken from slot_period.
 */
#include "transitions/queue_slots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "logging/log.hpp"
#include "query_builder/semaphores.hpp"
#include "semaphore/semaphore.hpp"

namespace tavrin::transitions {

std::string queue_slot_key(std::string_view queue_name) { return fmt::format("queue:{}", queue_name); }

std::optional<std::int32_t> queue_limit(const context::AppContext& ctx, std::string_view queue_name) {
  const auto& limits = ctx.settings.experimental_queue_concurrency;
  // An empty map answers without building a std::string key for every lookup.
  if (limits.empty()) return std::nullopt;
  const auto found = limits.find(std::string(queue_name));
  if (found == limits.end()) return std::nullopt;
  return found->second;
}

std::optional<std::chrono::seconds> slot_period(const context::AppContext& ctx) {
  const Duration period = ctx.settings.default_concurrency_control_period;
  // Periods from this bound up, about 9.2e15 seconds, would overflow a signed 64-bit count when
  // multiplied by 1000. They fall back to the semaphore's default expiry instead.
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
  if (period.secs >= kMaxSecs) return std::nullopt;
  return std::chrono::seconds(static_cast<std::int64_t>(period.secs));
}

bool try_acquire_queue_slot(const context::AppContext& ctx, db::Connection& conn, std::string_view queue_name,
                            db::Timestamp now) {
  const auto limit = queue_limit(ctx, queue_name);
  if (!limit) return true;
  return semaphore::acquire_semaphore(conn, ctx.table_config, queue_slot_key(queue_name), *limit, now,
                                      slot_period(ctx));
}

std::int64_t take_queue_slots(const context::AppContext& ctx, db::Connection& conn, std::string_view queue_name,
                              std::int32_t limit, std::int64_t wanted, db::Timestamp now) {
  namespace semaphores = query_builder::semaphores;
  const auto& tables = ctx.table_config;
  const std::string key = queue_slot_key(queue_name);
  const auto period = slot_period(ctx);
  // Each take pushes the row's expiry to now plus the period.
  const db::Timestamp expiry = now + std::chrono::duration_cast<std::chrono::microseconds>(
                                         period.value_or(semaphore::kDefaultExpiry));
  auto free = semaphores::find_value_for_update(conn, tables, key);
  if (!free) {
    // Example: limit 5, wanted 3 and no row yet: 3 are taken and the row is created with 2 free.
    const std::int64_t taken = std::min<std::int64_t>(limit, wanted);
    if (semaphores::insert_if_absent(conn, tables, key, limit - taken, expiry, now)) return taken;
    // Another claimer created the row meanwhile; it is committed and locked now.
    free = semaphores::find_value_for_update(conn, tables, key);
    // Still absent after a lost insert race: nothing is taken rather than guessing a count.
    if (!free) return 0;
  }
  // Example: 2 free with 3 wanted gives 2; a free count below zero gives 0, so the row is only
  // ever decremented by what was available.
  const std::int64_t taken = std::clamp<std::int64_t>(std::min(*free, wanted), 0, wanted);
  if (taken > 0) semaphores::take_slots(conn, tables, key, taken, expiry, now);
  return taken;
}

void release_queue_slot(const context::AppContext& ctx, db::Connection& conn, std::string_view queue_name,
                        db::Timestamp now) {
  const auto limit = queue_limit(ctx, queue_name);
  if (!limit) return;
  try {
    semaphore::release_semaphore(conn, ctx.table_config, queue_slot_key(queue_name), *limit, now, slot_period(ctx));
  } catch (const db::DbError& error) {
    TAVRIN_LOG_WARN("tavrin::worker", "Failed to release queue:{} semaphore: {}", queue_name, error.what());
    // Rethrown so the enclosing outcome transaction fails as a whole instead of committing with a
    // slot still held.
    throw;
  }
}

}  // namespace tavrin::transitions
