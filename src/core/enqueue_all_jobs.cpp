#include "core/enqueue_all_jobs.hpp"

#include <string_view>

#include "core/bulk_inserts.hpp"
#include "core/route_job.hpp"
#include "query_builder/ready_executions.hpp"

namespace tavrin::core {

EnqueuedJobs enqueue_all_jobs(db::Connection& conn, const query_builder::TableConfig& tables,
                              Duration concurrency_duration, std::span<const PreparedJob> jobs) {
  const auto batch_time = db::now_utc();
  EnqueuedJobs result{insert_jobs_returning(conn, tables, jobs, batch_time), {}};
  std::vector<query_builder::ready_executions::ReadyEntry> ready;
  std::vector<ScheduledEntry> scheduled;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const PreparedJob& job = jobs[i];
    const auto& row = result.rows[i];
    const auto due_at = job.scheduled_at.value_or(batch_time);
    if (due_later(due_at, batch_time)) {
      scheduled.push_back({row.id, row.queue_name, row.priority, due_at});
      continue;
    }
    const std::string_view key = job.concurrency_key ? std::string_view(*job.concurrency_key) : std::string_view();
    if (key.empty()) {
      ready.push_back({row.id, row.queue_name, row.priority});
      result.ready_queues.insert(row.queue_name);
      continue;
    }
    const JobRouting routing{job.class_name, due_at, job.concurrency_limit, job.concurrency_on_conflict};
    if (route_job(conn, tables, row, routing, key, concurrency_duration, batch_time) == JobDestination::Ready) {
      result.ready_queues.insert(row.queue_name);
    }
  }
  query_builder::ready_executions::insert_all(conn, tables, ready);
  if (!scheduled.empty()) insert_scheduled_executions(conn, tables, scheduled, db::now_utc());
  return result;
}

}  // namespace tavrin::core
