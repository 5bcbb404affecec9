#include "transitions/release_next_blocked.hpp"

#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "semaphore/semaphore.hpp"
#include "transitions/queue_slots.hpp"
#include "transitions/tolerated_step.hpp"

namespace tavrin::transitions {
namespace {

// The worker's log target: where these messages were always filtered.
constexpr const char* kReleaseNextBlockedTarget = "tavrin::worker";

std::optional<std::chrono::seconds> declared_duration(const context::Runnable& runnable) {
  if (!runnable.concurrency_duration) return std::nullopt;
  return std::chrono::seconds(*runnable.concurrency_duration);
}

}  // namespace

ConcurrencyTerms concurrency_terms(const context::AppContext& ctx, std::string_view class_name) {
  // The registry hands out immutable entries: no interpreter lock is needed to read one.
  try {
    const auto runnable = ctx.get_runnable(class_name);
    return {runnable->concurrency_limit.value_or(1), declared_duration(*runnable)};
  } catch (const TavrinError&) {
    return {};
  }
}

bool release_next_blocked_job(const context::AppContext& ctx, db::Connection& conn, const std::string& key,
                              std::int32_t limit, db::Timestamp now) {
  const auto& tables = ctx.table_config;
  // Skip-locked whatever the setting: two releasers of one key take different rows.
  const auto blocked = query_builder::blocked_executions::find_one_by_key_for_update(conn, tables, key, true);
  if (!blocked) return false;
  const auto job = query_builder::jobs::find_by_id(conn, tables, blocked->job_id);
  if (!job) {
    TAVRIN_LOG_WARN(kReleaseNextBlockedTarget, "Job {} not found for blocked execution {}", blocked->job_id, blocked->id);
    return false;
  }
  // The slot lives as long as the released job's class says.
  const auto duration = concurrency_terms(ctx, job->class_name).duration;
  if (!semaphore::acquire_semaphore(conn, tables, key, limit, now, duration)) {
    TAVRIN_LOG_TRACE(kReleaseNextBlockedTarget, "Could not acquire semaphore for blocked job {} (key: {})", job->id, key);
    return false;
  }
  query_builder::ready_executions::insert(conn, tables, job->id, job->queue_name, job->priority, now);
  query_builder::blocked_executions::delete_by_id(conn, tables, blocked->id);
  TAVRIN_LOG_DEBUG(kReleaseNextBlockedTarget, "Released blocked job {} to ready state (key: {})", job->id, key);
  return true;
}

void unblock_next_job(const context::AppContext& ctx, db::Connection& conn, std::int64_t job_id, db::Timestamp now) {
  const auto job = query_builder::jobs::find_by_id(conn, ctx.table_config, job_id);
  if (!job) return;
  release_queue_slot(ctx, conn, job->queue_name, now);
  if (!job->concurrency_key || job->concurrency_key->empty()) return;
  const std::string& key = *job->concurrency_key;
  const ConcurrencyTerms terms = concurrency_terms(ctx, job->class_name);
  // The job has ended whatever happens here; a slot not given back expires.
  bool released = false;
  if (run_tolerated_step(conn, "tavrin_release_slot", [&](db::Connection& c) {
        released = semaphore::release_semaphore(c, ctx.table_config, key, terms.limit, now, terms.duration);
      })) {
    return;
  }
  if (!released) return;
  run_tolerated_step(conn, "tavrin_release_next",
                     [&](db::Connection& c) { release_next_blocked_job(ctx, c, key, terms.limit, now); });
}

}  // namespace tavrin::transitions
