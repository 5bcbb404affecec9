// Concurrency maintenance: what the normal end of a job leaves behind when a
// holder crashed or never gave its slot back. Expired semaphores go, and each
// key whose blocked jobs have waited past their expiry gets one job released
// when the key has a free slot (or no semaphore left).
#pragma once

#include <cstdint>
#include <string>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"

namespace tavrin::dispatcher {

// One pass on `conn` (outside any transaction), at most `key_limit` keys.
// Logs its own failures and leaves what it could not do for the next pass.
void run_concurrency_maintenance(const context::AppContext& ctx, db::Connection& conn, std::uint64_t key_limit,
                                 db::Timestamp now);

// The second half of a pass: releases one job of each of the first
// `key_limit` expired keys (ascending) that has a free slot or no semaphore,
// each in a transaction of its own. Returns the number released; the first
// failure is thrown (db::DbError or TavrinError), and releases made before it
// stay committed.
std::uint64_t unblock_blocked_executions(const context::AppContext& ctx, db::Connection& conn,
                                         std::uint64_t key_limit, db::Timestamp now);

// Releases the key's next blocked job (priority, then job id) in a
// transaction of its own when a slot of the key can be taken under the job's
// class limit; false when none was released.
bool release_one(const context::AppContext& ctx, db::Connection& conn, const std::string& key, db::Timestamp now);

}  // namespace tavrin::dispatcher
