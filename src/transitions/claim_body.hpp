// The claim transaction's body: ready executions become claimed executions of
// this worker's process, in queue order and priority order, past paused
// queues and through the admission gate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "entities/tavrin_jobs.hpp"
#include "transitions/claim_buckets.hpp"

namespace tavrin::transitions {

using ClaimedModel = entities::tavrin_claimed_executions::Model;

// A claim with its job row, read in the claim's own transaction; no row when
// the job is gone.
struct ClaimedJob : ClaimedModel {
  std::optional<entities::tavrin_jobs::Model> job;
};

// Inside the caller's transaction: claims up to `limit` rows for `process_id`
// (NULL when absent) and returns them in the order taken, with their jobs
// where the claim's statement read them (else none). Cost per pass: one
// locked read, one multi-row insert and one multi-row delete, whatever the
// number of rows (on PostgreSQL without gates, one statement for all three);
// the gates add statements only while configured. The claim ends early,
// at the end of a pass, when it meets a rate-limited job whose bucket
// `buckets` does not know: that job stays ready and is noted there. Throws
// db::DbError; the caller's rollback then undoes every part of it.
std::vector<ClaimedJob> claim_ready_executions(const context::AppContext& ctx, db::Connection& conn,
                                               std::optional<std::int64_t> process_id, std::uint64_t limit,
                                               db::Timestamp now, ClaimBuckets& buckets);

}  // namespace tavrin::transitions
