// The one transaction that stores a job's outcome: the follow-up job (retry
// or resumption), the job finished or failed, its claim deleted, and the
// slots it held given back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"
#include "transitions/run_outputs.hpp"

namespace tavrin::transitions {

struct OutcomeValues {
  entities::tavrin_jobs::Model job;
  std::int64_t claimed_id = 0;
  std::optional<RetryInfo> retry;
  std::optional<std::string> error_text;  // present exactly when the job failed
  std::int32_t concurrency_limit = 1;
  std::optional<std::chrono::seconds> concurrency_duration;
};

// The follow-up job of `job`, due at `retry.scheduled_at` with its document,
// and its scheduled execution; returns the new job id. Throws db::DbError.
std::int64_t schedule_retry_job(const context::AppContext& ctx, db::Connection& conn,
                                const entities::tavrin_jobs::Model& job, const RetryInfo& retry, db::Timestamp now);

// Runs inside the caller's open transaction; throws db::DbError, or
// TavrinError "Claimed job not found" when the claim is gone. A failure to
// give back the concurrency slot or to hand it on is only logged (each runs
// under a savepoint); a failure to give back the queue slot fails the whole.
void store_outcome(const context::AppContext& ctx, db::Connection& conn, const OutcomeValues& values,
                   db::Timestamp now);

// One try at storing the outcome: in a transaction of its own, or by
// store_plain_finish's one statement. A failure of the body, of BEGIN or of
// COMMIT leaves nothing stored; it throws TavrinError ("Claimed job not
// found" when the claim is gone, so an outcome is never stored twice).
void commit_outcome(const context::AppContext& ctx, db::Connection& conn, const OutcomeValues& values);

// Whether the outcome is of a job that finished and holds no slot to give
// back, on a backend that stores it in one statement outside any transaction.
bool is_plain_finish(const context::AppContext& ctx, db::Backend backend, const OutcomeValues& values);

// Stores such an outcome by that one statement. Throws as store_outcome.
void store_plain_finish(const context::AppContext& ctx, db::Connection& conn, const OutcomeValues& values,
                        db::Timestamp now);

}  // namespace tavrin::transitions
