// Handing a freed concurrency slot to the next blocked job of its key, and
// the whole clean-up that follows the end of one job's claim.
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

// In the caller's transaction (the caller has given its slot back already):
// takes a slot of `key` for the key's first blocked job (priority, then job
// id), moves that job to ready and returns true; false when no job is blocked
// on the key, its jobs row is gone or no slot is free. Database errors pass.
bool release_next_blocked_job(const context::AppContext& ctx, db::Connection& conn, const std::string& key,
                              std::int32_t limit, db::Timestamp now);

// The slots a job held, given back after its claim ended: its queue slot (a
// failure is logged WARN and passes), then its concurrency slot, then the
// hand-over to the key's next blocked job. The last two are tolerated steps:
// inside a transaction each runs under a savepoint, so a failure of either
// rolls back only itself; a deadlock or lost connection still fails the caller.
// A job that no longer exists gives back nothing.
void unblock_next_job(const context::AppContext& ctx, db::Connection& conn, std::int64_t job_id, db::Timestamp now);

// The concurrency limit and slot duration a registered class declares (limit
// 1 and no duration when the class is not registered or declares none).
struct ConcurrencyTerms {
  std::int32_t limit = 1;
  std::optional<std::chrono::seconds> duration;
};
ConcurrencyTerms concurrency_terms(const context::AppContext& ctx, std::string_view class_name);

}  // namespace tavrin::transitions
