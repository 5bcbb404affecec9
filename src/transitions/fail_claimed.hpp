// Turning a claimed execution that its worker can no longer finish into a
// failed job, and giving back what the job held.
#pragma once

#include <string_view>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_claimed_executions.hpp"

namespace tavrin::transitions {

// Deletes the claim first: when it is gone already (failed by someone else,
// or its job finished meanwhile) nothing is written and nothing given back,
// and the result is false. Otherwise records a failed execution with `error`
// (a job's existing failure record is kept), gives back the job's queue and
// concurrency slots and hands the latter on to the next blocked job of its
// key (unblock_next_job), and returns true.
//
// All of it is one change: in the caller's transaction, or in a transaction of
// its own on a plain connection. Database errors pass; the caller's rollback
// then leaves the claim for a later attempt.
bool fail_claimed_execution(const context::AppContext& ctx, db::Connection& conn,
                            const entities::tavrin_claimed_executions::Model& claimed, std::string_view error,
                            db::Timestamp now);

}  // namespace tavrin::transitions
