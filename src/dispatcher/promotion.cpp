/*
 * Builds one promotion transaction. Due scheduled rows are fetched and all deleted, and their jobs
 * are loaded in one query. Jobs whose key_view is empty are inserted into ready executions in one
 * batch, and keyed jobs are routed one by one through core::route_due_job. The returned set holds
 * the queue of each job that became ready, for the caller to wake after the commit.
 */
#include "dispatcher/promotion.hpp"

#include <unordered_map>
#include <vector>

#include "core/class_rule.hpp"
#include "core/route_job.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/promotion.hpp"
#include "query_builder/ready_executions.hpp"

namespace tavrin::dispatcher {
namespace {

namespace jobs = query_builder::jobs;
namespace ready = query_builder::ready_executions;
namespace scheduled = query_builder::scheduled_executions;

std::vector<scheduled::Model> fetch_due(db::Connection& tx, const context::AppContext& ctx, std::uint64_t batch_size,
                                        db::Timestamp now) {
  try {
    return scheduled::find_due(tx, ctx.table_config, batch_size, ctx.settings.use_skip_locked, now);
  } catch (const db::DbError& e) {
    TAVRIN_LOG_WARN("tavrin::dispatcher", "Error fetching scheduled jobs: Some({})",
                    TavrinError::database(e).debug_string());
    // The error is logged here with its database detail and then thrown as FetchFailed, which
    // promote_once catches without logging it again.
    throw FetchFailed(e.what());
  }
}

// Deletes the batch's scheduled rows; every one must still have been there.
void take_rows(db::Connection& tx, const query_builder::TableConfig& tables, const std::vector<scheduled::Model>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.id);
  // Fewer deletions than fetched rows (9 of 10, say) means another transaction took some of them.
  // Throwing rolls the whole batch back instead of promoting rows that are already gone.
  if (scheduled::delete_by_ids(tx, tables, ids) != ids.size())
    throw TavrinError::body_failure("scheduled executions were taken by another transaction during promotion");
}

std::unordered_map<std::int64_t, jobs::Model> load_jobs(db::Connection& tx, const query_builder::TableConfig& tables,
                                                        const std::vector<scheduled::Model>& rows) {
  std::vector<std::int64_t> job_ids;
  job_ids.reserve(rows.size());
  for (const auto& row : rows) job_ids.push_back(row.job_id);
  std::unordered_map<std::int64_t, jobs::Model> by_id;
  // Jobs that no longer exist are simply absent from the map.
  for (auto& job : jobs::find_by_ids(tx, tables, job_ids)) {
    const auto id = job.id;
    by_id.emplace(id, std::move(job));
  }
  return by_id;
}

}  // namespace

std::set<std::string> dispatch_scheduled_jobs(db::Connection& tx, const context::AppContext& ctx,
                                              std::uint64_t batch_size, db::Timestamp now) {
  const auto& tables = ctx.table_config;
  const auto rows = fetch_due(tx, ctx, batch_size, now);
  std::set<std::string> queues;
  if (rows.empty()) return queues;
  take_rows(tx, tables, rows);
  const auto jobs_by_id = load_jobs(tx, tables, rows);

  std::vector<ready::ReadyEntry> ready_rows;
  std::vector<const jobs::Model*> keyed;
  for (const auto& row : rows) {
    const auto it = jobs_by_id.find(row.job_id);
    // take_rows has already deleted the scheduled row, so an execution whose job is missing is
    // dropped with only this warning.
    if (it == jobs_by_id.end()) {
      TAVRIN_LOG_WARN("tavrin::dispatcher", "Job {} not found for scheduled execution {}", row.job_id, row.id);
      continue;
    }
    const auto& job = it->second;
    if (!core::key_view(job.concurrency_key).empty()) {
      // Pointers into jobs_by_id stay valid, because the map is not changed after load_jobs.
      keyed.push_back(&job);
      continue;
    }
    ready_rows.push_back({job.id, job.queue_name, job.priority});
    queues.insert(job.queue_name);
  }
  // Unkeyed jobs are inserted first, in one call; keyed ones are routed afterwards, one call each.
  ready::insert_all(tx, tables, ready_rows, now);
  for (const auto* job : keyed) {
    const auto destination = core::route_due_job(tx, tables, *job, *job->concurrency_key,
                                                 core::class_rule(ctx, job->class_name),
                                                 core::RoutingCause::Promotion, now);
    // A keyed job's queue is added only when routing returns Ready.
    if (destination == core::JobDestination::Ready) queues.insert(job->queue_name);
  }
  // The count includes rows whose job was missing.
  TAVRIN_LOG_INFO("tavrin::dispatcher", "Dispatch scheduled jobs size: {}", rows.size());
  return queues;
}

}  // namespace tavrin::dispatcher
