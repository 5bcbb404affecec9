/*
 * Retries and discards failed jobs inside the caller's transaction. Each action first takes the
 * failed execution away by deleting it, either one row through take_failed_job or a locked set
 * through take_matching, and only then acts on the jobs it got. A retry routes them again through
 * route_due_job with the Retry cause; a discard marks them finished. retry_all and discard_all
 * return the count of deleted failed rows.
 */
#include "core/failed_job_actions.hpp"

#include <vector>

#include "core/class_rule.hpp"
#include "core/route_job.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/jobs.hpp"

namespace tavrin::core::failed_job_actions {
namespace {

namespace failed = query_builder::failed_executions;
namespace jobs = query_builder::jobs;

[[noreturn]] void throw_not_found(std::int64_t job_id) {
  throw TavrinError::body_failure(fmt::format("Job with ID {} not found", job_id));
}

// The job of a failed row, with the failed row taken away; nothing is written
// when either is gone.
entities::tavrin_jobs::Model take_failed_job(db::Connection& tx, const query_builder::TableConfig& tables, std::int64_t job_id) {
  auto job = jobs::find_by_id(tx, tables, job_id);
  if (!job) throw_not_found(job_id);
  // A zero count means the failed row was already deleted, for example by a concurrent retry or
  // discard, so this call reports the job as not found instead of acting a second time.
  if (failed::delete_by_job_id(tx, tables, job_id) == 0) throw_not_found(job_id);
  return std::move(*job);
}

// The job ids of the matching failed rows, locked so no concurrent retry or
// discard can take them, then deleted.
std::vector<std::int64_t> take_matching(db::Connection& tx, const query_builder::TableConfig& tables,
                                        const failed::Filter& filter, std::uint64_t& deleted) {
  std::vector<std::int64_t> job_ids;
  for (const auto& row : failed::find_all(tx, tables, filter, query_builder::Lock::ForUpdate))
    job_ids.push_back(row.job_id);
  // No delete is issued for an empty selection, and deleted then stays 0.
  deleted = job_ids.empty() ? 0 : failed::delete_by_job_ids(tx, tables, job_ids);
  return job_ids;
}

}  // namespace

void route_retried_job(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
                       const entities::tavrin_jobs::Model& job, db::Timestamp now) {
  const std::string key = job.concurrency_key.value_or("");
  // Without a key route_due_job takes no semaphore, so the class rule is only looked up for keyed
  // jobs.
  const core::ConcurrencyRule rule = key.empty() ? core::ConcurrencyRule{} : class_rule(ctx, job.class_name);
  core::route_due_job(tx, tables, job, key, rule, core::RoutingCause::Retry, now);
}

void retry(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
           const entities::tavrin_failed_executions::Model& failed_row, db::Timestamp now) {
  // The failed row is deleted before routing, so if routing throws, undoing the deletion is left
  // to the caller's rollback.
  const auto job = take_failed_job(tx, tables, failed_row.job_id);
  route_retried_job(tx, tables, ctx, job, now);
  TAVRIN_LOG_INFO("tavrin::entities::tavrin_failed_executions", "Retried failed job {}", failed_row.job_id);
}

void discard(db::Connection& tx, const query_builder::TableConfig& tables, const entities::tavrin_failed_executions::Model& failed_row, db::Timestamp now) {
  take_failed_job(tx, tables, failed_row.job_id);
  jobs::mark_finished(tx, tables, failed_row.job_id, now);
  TAVRIN_LOG_INFO("tavrin::entities::tavrin_failed_executions", "Discarded failed job {}", failed_row.job_id);
}

std::uint64_t retry_all(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
                        const failed::Filter& filter, db::Timestamp now) {
  std::uint64_t deleted = 0;
  const auto job_ids = take_matching(tx, tables, filter, deleted);
  if (job_ids.empty()) return 0;
  // Jobs whose rows are gone are not returned and so are not routed, while their failed rows stay
  // deleted; the result counts deletions, not routed jobs.
  const auto loaded = jobs::find_by_ids(tx, tables, job_ids);
  for (const auto& job : loaded) route_retried_job(tx, tables, ctx, job, now);
  TAVRIN_LOG_INFO("tavrin::entities::tavrin_failed_executions", "Retried all {} failed jobs", loaded.size());
  return deleted;
}

std::uint64_t discard_all(db::Connection& tx, const query_builder::TableConfig& tables, const failed::Filter& filter,
                          db::Timestamp now) {
  std::uint64_t deleted = 0;
  const auto job_ids = take_matching(tx, tables, filter, deleted);
  if (job_ids.empty()) return 0;
  // Each matching job is marked finished at now, with one statement per id.
  for (const auto id : job_ids) jobs::mark_finished(tx, tables, id, now);
  TAVRIN_LOG_INFO("tavrin::entities::tavrin_failed_executions", "Discarded all {} failed jobs", deleted);
  return deleted;
}

}  // namespace tavrin::core::failed_job_actions
