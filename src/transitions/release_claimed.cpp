#include "transitions/release_claimed.hpp"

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
void forget_claim(context::AppContext& ctx, std::int64_t claimed_id) {
  ctx.ledger_remove(claimed_id);
  std::int64_t expected = claimed_id;
  ctx.exclusive_owner.compare_exchange_strong(expected, 0);
}

}  // namespace

Returned return_claim_to_ready(const context::AppContext& ctx, db::Connection& conn, const ClaimedRow& claim,
                               db::Timestamp now) {
  const auto& tables = ctx.table_config;
  if (query_builder::claimed_executions::delete_by_id(conn, tables, claim.id) == 0) return Returned::ClaimGone;
  const auto job = query_builder::jobs::find_by_id(conn, tables, claim.job_id);
  if (!job) return Returned::JobGone;
  query_builder::ready_executions::insert(conn, tables, job->id, job->queue_name, job->priority, now);
  release_queue_slot(ctx, conn, job->queue_name, now);
  return Returned::ToReady;
}

std::vector<ClaimedRow> release_claimed_batch(context::AppContext& ctx, const std::vector<ClaimedRow>& rows) {
  db::PooledConnection conn;
  try {
    conn = ctx.acquire();
  } catch (const TavrinError& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "Failed to get DB for release_claimed_batch: {}", e.debug_string());
    return rows;
  }
  std::vector<ClaimedRow> kept;
  for (const ClaimedRow& row : rows) {
    try {
      db::run_transaction(*conn, [&](db::Connection& c) { return_claim_to_ready(ctx, c, row, db::now_utc()); });
      forget_claim(ctx, row.id);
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

std::uint64_t release_all_claimed_executions(context::AppContext& ctx, std::int64_t process_id) {
  auto conn = ctx.acquire();
  std::vector<ClaimedRow> claims;
  try {
    claims = query_builder::claimed_executions::find_by_process_id(*conn, ctx.table_config, process_id);
  } catch (const db::DbError& e) {
    throw TavrinError::database(e);
  }
  const context::ClaimSnapshot ledger = ctx.ledger_snapshot();
  std::erase_if(claims, [&](const ClaimedRow& claim) {
    const auto entry = ledger.find(claim.id);
    return entry == ledger.end() || entry->second != context::ClaimState::Dispatched;
  });
  if (!claims.empty()) TAVRIN_LOG_INFO("tavrin::worker", "Releasing {} claimed job(s) back to ready state", claims.size());
  std::uint64_t released = 0;
  for (const ClaimedRow& claim : claims) {
    try {
      const Returned returned = db::run_transaction(
          *conn, [&](db::Connection& c) { return return_claim_to_ready(ctx, c, claim, db::now_utc()); });
      if (returned == Returned::JobGone)
        TAVRIN_LOG_WARN("tavrin::worker", "Job {} not found, dropping claimed execution {}", claim.job_id, claim.id);
      forget_claim(ctx, claim.id);
      ++released;
      TAVRIN_LOG_DEBUG("tavrin::worker", "Released job {} back to ready state", claim.job_id);
    } catch (const db::DbError& e) {
      TAVRIN_LOG_WARN("tavrin::worker",
                      "Failed to release claimed execution {} (job {}) on shutdown: {}; leaving it claimed for recovery",
                      claim.id, claim.job_id, from_db_failure(e).debug_string());
    }
  }
  return released;
}

}  // namespace tavrin::transitions
