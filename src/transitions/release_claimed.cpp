/*
 * Gives this process's claims back to the ready state, each in its own transaction, so one failing
 * row keeps no other claimed. return_claim_to_ready does the database work inside a caller's
 * transaction. The three public entry points choose which claims to give back, and after each
 * commit they drop the claim from the ledger and the exclusive owner through forget_claim. The two
 * shutdown paths first take unstarted claims out of the ledger, so no thread begins them, and then
 * share release_taken.
 */
#include "transitions/release_claimed.hpp"

#include <algorithm>

#include "db/transaction.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "transitions/queue_slots.hpp"

namespace tavrin::transitions {
namespace {

// After a committed release: the claim is no longer this process's.
void forget_claim(context::AppContext& ctx, ExclusiveOwner& exclusive_owner, std::int64_t claimed_id) {
  // Called only after run_transaction has returned, so a claim whose release rolled back is still
  // tracked by the caller that kept it.
  ctx.ledger_remove(claimed_id);
  exclusive_owner.release(claimed_id);
}

// Gives back claims already taken out of the ledger, each in a transaction of
// its own; returns how many went back.
std::uint64_t release_taken(context::AppContext& ctx, ExclusiveOwner& exclusive_owner, db::Connection& conn,
                            const std::vector<ClaimedRow>& claims) {
  if (!claims.empty()) TAVRIN_LOG_INFO("tavrin::worker", "Releasing {} claimed job(s) back to ready state", claims.size());
  std::uint64_t released = 0;
  for (const ClaimedRow& claim : claims) {
    try {
      const Returned returned =
          db::run_transaction(conn, [&](db::Connection& c) { return return_claim_to_ready(ctx, c, claim, db::now_utc()); });
      // JobGone still counts as released: the claim row was deleted in the same transaction, and
      // no ready row can be made without the job.
      if (returned == Returned::JobGone)
        TAVRIN_LOG_WARN("tavrin::worker", "Job {} not found, dropping claimed execution {}", claim.job_id, claim.id);
      // ClaimGone is forgotten and counted too, since someone else settled the claim and this
      // process holds nothing more of it.
      forget_claim(ctx, exclusive_owner, claim.id);
      ++released;
      TAVRIN_LOG_DEBUG("tavrin::worker", "Released job {} back to ready state", claim.job_id);
    } catch (const db::DbError& e) {
      // The claim is already out of the ledger, so this process will not run it; its row stays
      // claimed in the database for recovery.
      TAVRIN_LOG_WARN("tavrin::worker",
                      "Failed to release claimed execution {} (job {}) on shutdown: {}; leaving it claimed for recovery",
                      claim.id, claim.job_id, from_db_failure(e).debug_string());
    }
  }
  return released;
}

}  // namespace

Returned return_claim_to_ready(const context::AppContext& ctx, db::Connection& conn, const ClaimedRow& claim,
                               db::Timestamp now) {
  const auto& tables = ctx.table_config;
  // Deleting first makes the delete the gate. Of two releasers of one claim, only the one whose
  // delete hit writes a ready row and frees a queue slot.
  if (query_builder::claimed_executions::delete_by_id(conn, tables, claim.id) == 0) return Returned::ClaimGone;
  const auto job = query_builder::jobs::find_by_id(conn, tables, claim.job_id);
  if (!job) return Returned::JobGone;
  query_builder::ready_executions::insert(conn, tables, job->id, job->queue_name, job->priority, now);
  // This runs in the same transaction as the ready insert, so the slot is given back only if the
  // job really becomes ready.
  release_queue_slot(ctx, conn, job->queue_name, now);
  return Returned::ToReady;
}

std::vector<ClaimedRow> release_claimed_batch(context::AppContext& ctx, ExclusiveOwner& exclusive_owner,
                                              const std::vector<ClaimedRow>& rows) {
  db::PooledConnection conn;
  try {
    conn = ctx.acquire();
  } catch (const TavrinError& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "Failed to get DB for release_claimed_batch: {}", e.debug_string());
    // Nothing was released without a connection, so every row is returned for the caller to keep.
    return rows;
  }
  std::vector<ClaimedRow> kept;
  for (const ClaimedRow& row : rows) {
    try {
      // Every Returned value counts as released here; only a thrown DbError keeps the row.
      db::run_transaction(*conn, [&](db::Connection& c) { return_claim_to_ready(ctx, c, row, db::now_utc()); });
      forget_claim(ctx, exclusive_owner, row.id);
    } catch (const db::DbError& e) {
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to release claimed execution {} back to ready: {}", row.id,
                      from_db_failure(e).debug_string());
      kept.push_back(row);
    }
  }
  if (!rows.empty())
    TAVRIN_LOG_INFO("tavrin::worker", "Released {}/{} claimed execution(s) back to ready state",
                    rows.size() - kept.size(), rows.size());
  return kept;
}

std::uint64_t release_all_claimed_executions(context::AppContext& ctx, ExclusiveOwner& exclusive_owner,
                                             std::int64_t process_id) {
  auto conn = ctx.acquire();
  std::vector<ClaimedRow> claims;
  try {
    claims = query_builder::claimed_executions::find_by_process_id(*conn, ctx.table_config, process_id);
  } catch (const db::DbError& e) {
    // The listing fails before anything leaves the ledger, so no claim is affected.
    throw TavrinError::database(e);
  }
  std::vector<std::int64_t> ids;
  for (const ClaimedRow& claim : claims) ids.push_back(claim.id);
  // Out of the ledger first: a run that has not begun now never does.
  const std::vector<std::int64_t> unstarted = ctx.claim_ledger->take_unstarted(ids);
  // Keeps only the claims the ledger gave up. A claim whose run has started stays claimed and in
  // the ledger.
  std::erase_if(claims, [&](const ClaimedRow& claim) {
    return std::find(unstarted.begin(), unstarted.end(), claim.id) == unstarted.end();
  });
  return release_taken(ctx, exclusive_owner, *conn, claims);
}

std::uint64_t release_unstarted_claims(context::AppContext& ctx, ExclusiveOwner& exclusive_owner) {
  std::vector<std::int64_t> ids;
  for (const auto& entry : ctx.ledger_snapshot()) ids.push_back(entry.first);
  // The snapshot only proposes ids; take_unstarted decides which leave the ledger, so a run that
  // began after the snapshot is left alone.
  const std::vector<std::int64_t> unstarted = ctx.claim_ledger->take_unstarted(ids);
  // With nothing unstarted, no connection is acquired, so this case cannot throw for lack of one.
  if (unstarted.empty()) return 0;
  auto conn = ctx.acquire();
  std::vector<ClaimedRow> claims;
  for (const std::int64_t id : unstarted) {
    try {
      // A claim row that is already gone is skipped: it is out of the ledger and nothing remains
      // to release.
      if (auto claim = query_builder::claimed_executions::find_by_id(*conn, ctx.table_config, id))
        claims.push_back(std::move(*claim));
    } catch (const db::DbError& e) {
      // A failed read leaves this one claim in the database, out of the ledger; the other claims
      // still go back.
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to read claimed execution {}: {}; leaving it claimed for recovery", id,
                      TavrinError::database(e).debug_string());
    }
  }
  return release_taken(ctx, exclusive_owner, *conn, claims);
}

}  // namespace tavrin::transitions
