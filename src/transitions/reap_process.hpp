// Removing a dead process: its row first, then the claims it held. Shared by
// the supervisor's maintenance, its handling of a child that exited, and the
// worker's pruning of processes that stopped beating.
//
// The row is deleted before its claims are touched, and the claims are failed
// only when that delete hit: of several reapers of one process (two
// supervisors, a supervisor and a worker) exactly one fails its claims, and a
// process that beat again since it was found stale keeps its row and its jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "error/error.hpp"
#include "utils/duration.hpp"

namespace tavrin::transitions {

struct ReapedClaims {
  std::uint64_t failed = 0;  // failed here and committed
  std::uint64_t listed = 0;  // held by the process when its row was deleted
};

// Told of each claim whose failing did not commit; the claim stays, an orphan
// for a later sweep.
using ClaimFailureLog = std::function<void(const entities::tavrin_claimed_executions::Model&, const TavrinError&)>;

// Deletes process row `process_id` (with `stale_before`, only while its
// heartbeat is still older than that) and, when the delete hit, fails each
// claim the process held with `failure_text`, each in a transaction of its
// own. None when the delete hit nothing: the row is gone or beat again.
// Throws TavrinError (Database) when the delete or the listing of the claims
// fails; after a failed listing the claims are orphans.
std::optional<ReapedClaims> reap_process(const context::AppContext& ctx, db::Connection& conn, std::int64_t process_id,
                                         std::optional<db::Timestamp> stale_before, std::string_view failure_text,
                                         const ClaimFailureLog& on_failure);

// `now` minus the alive threshold: heartbeats before it are stale. Throws
// TavrinError (Other) when the threshold reaches before the year 1.
db::Timestamp stale_cutoff(db::Timestamp now, Duration alive_threshold);

}  // namespace tavrin::transitions
