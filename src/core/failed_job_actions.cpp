#include "core/failed_job_actions.hpp"

#include <chrono>
#include <vector>

#include "db/error.hpp"
#include "logging/log.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "semaphore/semaphore.hpp"

namespace tavrin::entities::tavrin_failed_executions {
namespace {

namespace failed = query_builder::failed_executions;
namespace jobs = query_builder::jobs;

struct ClassConcurrency {
  std::int32_t limit = 1;
  std::optional<std::int32_t> duration_secs;
  context::ConcurrencyConflict policy = context::ConcurrencyConflict::Block;
};

// An unregistered class counts as limit 1, no duration, Block.
ClassConcurrency class_concurrency(const context::AppContext& ctx, const std::string& class_name) {
  return ctx.runnables->read([&](const auto& registry) {
    ClassConcurrency out;
    if (auto it = registry.find(class_name); it != registry.end()) {
      out.limit = it->second->concurrency_limit.value_or(1);
      out.duration_secs = it->second->concurrency_duration;
      out.policy = it->second->concurrency_on_conflict;
    }
    return out;
  });
}

std::chrono::microseconds block_period(const context::AppContext& ctx, const ClassConcurrency& c) {
  if (c.duration_secs) return std::chrono::seconds(*c.duration_secs);
  const auto configured = ctx.settings.default_concurrency_control_period;
  // Longer than a signed millisecond count can hold counts as the default.
  if (configured.secs > 9'223'372'036'854'775ULL) return std::chrono::seconds(60);
  return std::chrono::duration_cast<std::chrono::microseconds>(configured.to_chrono());
}

[[noreturn]] void throw_not_found(std::int64_t job_id) {
  throw db::DbError::custom(fmt::format("Job with ID {} not found", job_id));
}

// The job of a failed row, with the failed row taken away; nothing is written
// when either is gone.
tavrin_jobs::Model take_failed_job(db::Connection& tx, const query_builder::TableConfig& tables, std::int64_t job_id) {
  auto job = jobs::find_by_id(tx, tables, job_id);
  if (!job) throw_not_found(job_id);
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
  deleted = job_ids.empty() ? 0 : failed::delete_by_job_ids(tx, tables, job_ids);
  return job_ids;
}

}  // namespace

void route_retried_job(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
                       const tavrin_jobs::Model& job) {
  const std::string key = job.concurrency_key.value_or("");
  if (!key.empty()) {
    const ClassConcurrency c = class_concurrency(ctx, job.class_name);
    std::optional<std::chrono::seconds> duration;
    if (c.duration_secs) duration = std::chrono::seconds(*c.duration_secs);
    if (!semaphore::acquire_semaphore(tx, tables, key, c.limit, duration)) {
      const auto period = block_period(ctx, c);
      if (c.policy == context::ConcurrencyConflict::Discard) {
        TAVRIN_LOG_EVENT(Warn, "tavrin::entities::tavrin_failed_executions",
                         ("job_id", job.id, "concurrency_key", key),
                         "Retried job `{}' discarded due to concurrency limit", job.class_name);
        jobs::mark_finished(tx, tables, job.id);
        return;
      }
      const auto now = db::now_utc();
      TAVRIN_LOG_EVENT(Info, "tavrin::entities::tavrin_failed_executions", ("job_id", job.id, "concurrency_key", key),
                       "Retried job `{}' blocked due to concurrency limit", job.class_name);
      query_builder::blocked_executions::insert(tx, tables, job.id, job.queue_name, job.priority, key, now + period);
      return;
    }
  }
  query_builder::ready_executions::insert(tx, tables, job.id, job.queue_name, job.priority);
}

void retry(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
           const Model& failed_row) {
  const auto job = take_failed_job(tx, tables, failed_row.job_id);
  route_retried_job(tx, tables, ctx, job);
  TAVRIN_LOG_INFO("tavrin::entities::tavrin_failed_executions", "Retried failed job {}", failed_row.job_id);
}

void discard(db::Connection& tx, const query_builder::TableConfig& tables, const Model& failed_row) {
  take_failed_job(tx, tables, failed_row.job_id);
  jobs::mark_finished(tx, tables, failed_row.job_id);
  TAVRIN_LOG_INFO("tavrin::entities::tavrin_failed_executions", "Discarded failed job {}", failed_row.job_id);
}

std::uint64_t retry_all(db::Connection& tx, const query_builder::TableConfig& tables, const context::AppContext& ctx,
                        const failed::Filter& filter) {
  std::uint64_t deleted = 0;
  const auto job_ids = take_matching(tx, tables, filter, deleted);
  if (job_ids.empty()) return 0;
  const auto loaded = jobs::find_by_ids(tx, tables, job_ids);
  for (const auto& job : loaded) route_retried_job(tx, tables, ctx, job);
  TAVRIN_LOG_INFO("tavrin::entities::tavrin_failed_executions", "Retried all {} failed jobs", loaded.size());
  return deleted;
}

std::uint64_t discard_all(db::Connection& tx, const query_builder::TableConfig& tables, const failed::Filter& filter) {
  std::uint64_t deleted = 0;
  const auto job_ids = take_matching(tx, tables, filter, deleted);
  if (job_ids.empty()) return 0;
  for (const auto id : job_ids) jobs::mark_finished(tx, tables, id);
  TAVRIN_LOG_INFO("tavrin::entities::tavrin_failed_executions", "Discarded all {} failed jobs", deleted);
  return deleted;
}

}  // namespace tavrin::entities::tavrin_failed_executions
