#include "worker/claim.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <unordered_map>

#include "db/transaction.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/isolation.hpp"
#include "query_builder/jobs.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::worker {
namespace {

// Transactions of one claim at most: each may leave jobs for their
// rate-limit buckets, and new jobs may keep coming meanwhile.
constexpr int kClaimRounds = 4;

// Reads the jobs of the claims that came without them.
void read_missing_jobs(const context::AppContext& ctx, db::Connection& conn, std::vector<ClaimedJob>& claims) {
  std::vector<std::int64_t> job_ids;
  for (const auto& claim : claims)
    if (!claim.job) job_ids.push_back(claim.job_id);
  if (job_ids.empty()) return;
  std::unordered_map<std::int64_t, entities::tavrin_jobs::Model> jobs;
  for (auto& job : query_builder::jobs::find_by_ids(conn, ctx.table_config, job_ids)) {
    const std::int64_t id = job.id;
    jobs.emplace(id, std::move(job));
  }
  for (auto& claim : claims) {
    if (claim.job) continue;
    if (auto found = jobs.find(claim.job_id); found != jobs.end()) claim.job = std::move(found->second);
  }
}

std::vector<ClaimedJob> claim_rows(const context::AppContext& ctx, std::optional<std::int64_t> process_id,
                                   std::uint64_t n, transitions::ClaimBuckets& buckets) {
  const auto pool = [&] {
    try {
      return ctx.get_db();
    } catch (const db::DbError& e) {
      throw TavrinError::database(e);
    }
  }();
  try {
    return db::run_transaction(
        *pool,
        [&](db::Connection& conn) {
          buckets.forget_wanted();
          auto claims = transitions::claim_ready_executions(ctx, conn, process_id, n, db::now_utc(), buckets);
          read_missing_jobs(ctx, conn, claims);
          return claims;
        },
        {.before_begin = query_builder::isolation::read_committed_next,
         .retry = &db::retry_deadlocks()});
  } catch (const db::DbError& e) {
    throw from_db_failure(e);
  }
}

// The claims, entered in the ledger as `entered` before anyone compares the
// process's claimed rows with it.
std::vector<ClaimedJob> claim_round(const context::AppContext& ctx, std::optional<std::int64_t> process_id,
                                    std::uint64_t n, context::ClaimState entered, transitions::ClaimBuckets& buckets) {
  const auto claiming = ctx.claim_ledger->claiming();
  auto claims = claim_rows(ctx, process_id, n, buckets);
  for (const auto& claim : claims) ctx.ledger_set(claim.id, entered);
  return claims;
}

// Rounds until no job waits for its bucket; the buckets are computed between
// them, with no connection and no ledger lock held.
std::vector<ClaimedJob> claim_in_rounds(const context::AppContext& ctx, std::optional<std::int64_t> process_id,
                                             std::uint64_t n, context::ClaimState entered) {
  transitions::ClaimBuckets buckets;
  auto claims = claim_round(ctx, process_id, n, entered, buckets);
  for (int round = 1; round < kClaimRounds && buckets.wanting() && claims.size() < n; ++round) {
    try {
      buckets.compute();
      auto more = claim_round(ctx, process_id, n - claims.size(), entered, buckets);
      std::move(more.begin(), more.end(), std::back_inserter(claims));
    } catch (const TavrinError& e) {
      // The earlier rounds' claims are in the ledger: they are run all the same.
      if (claims.empty()) throw;
      TAVRIN_LOG_WARN("tavrin::worker", "claim ended after {} job(s): {}", claims.size(), e.debug_string());
      break;
    }
  }
  return claims;
}

bool is_exclusive(const context::AppContext& ctx, const std::string& class_name) {
  try {
    return ctx.get_runnable(class_name)->exclusive;
  } catch (const TavrinError&) {
    return false;  // a class no longer registered does not make the batch exclusive
  }
}

}  // namespace

std::vector<ClaimedJob> claim_jobs(context::AppContext& ctx, transitions::ExclusiveOwner& exclusive_owner,
                                   std::optional<std::int64_t> process_id, std::uint64_t n, const GiveBack& give_back) {
  const auto started = std::chrono::steady_clock::now();
  auto rows = claim_in_rounds(ctx, process_id, n, context::ClaimState::Dispatched);
  if (ctx.has_exclusive_classes.load() && !rows.empty())
    rows = apply_exclusive_sieve(ctx, exclusive_owner, std::move(rows), give_back);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  TAVRIN_LOG_TRACE("tavrin::worker", "elpased: {}",
                   duration_text(Duration{static_cast<std::uint64_t>(elapsed.count() / 1'000'000'000),
                                          static_cast<std::uint32_t>(elapsed.count() % 1'000'000'000)}));
  return rows;
}

std::vector<ClaimedJob> apply_exclusive_sieve(context::AppContext& ctx, transitions::ExclusiveOwner& exclusive_owner,
                                              std::vector<ClaimedJob> rows, const GiveBack& give_back) {
  const auto exclusive = std::find_if(rows.begin(), rows.end(), [&](const ClaimedJob& row) {
    return row.job && is_exclusive(ctx, row.job->class_name);
  });
  // Without a way back to ready the other rows could only be stranded.
  if (exclusive == rows.end() || !give_back) return rows;
  std::vector<ClaimedJob> kept{std::move(*exclusive)};
  std::vector<ClaimedModel> others;
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it != exclusive) others.push_back(std::move(*it));
  }
  exclusive_owner.take(kept.front().id);
  if (!others.empty()) give_back(std::move(others));
  return kept;
}

std::optional<ClaimedJob> claim_job(const context::AppContext& ctx, std::optional<std::int64_t> process_id) {
  auto rows = claim_in_rounds(ctx, process_id, 1, context::ClaimState::HandedOut);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace tavrin::worker
