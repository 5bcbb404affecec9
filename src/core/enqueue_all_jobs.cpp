/*
 * Stores a batch of prepared jobs with one multi-row jobs insert, then sorts each job by where it
 * goes: due later to a scheduled list, due now without a key to a ready list, due now with a key
 * to a list of jobs that need a slot. Keyed jobs go through route_due_job one at a time in key
 * order, because each needs its own semaphore check. The slotless ready and scheduled executions
 * then go in with one multi-row insert each. ready_queues collects every queue that received a
 * ready execution.
 */
#include "core/enqueue_all_jobs.hpp"

#include <algorithm>
#include <string_view>

#include "core/route_job.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/scheduled_executions.hpp"

namespace tavrin::core {
namespace {

// A job without scheduled_at is stored as due at the batch time, so the row and the routing below
// agree on its due time.
query_builder::jobs::NewJob new_job(const PreparedJob& job, db::Timestamp now) {
  return {
      .queue_name = job.queue_name,
      .class_name = job.class_name,
      .arguments = job.arguments,
      .priority = job.priority,
      .active_job_id = job.active_job_id,
      .scheduled_at = job.scheduled_at.value_or(now),
      .concurrency_key = job.concurrency_key,
  };
}

std::string_view key_of(const PreparedJob& job) { return key_view(job.concurrency_key); }

}  // namespace

EnqueuedJobs enqueue_all_jobs(db::Connection& conn, const query_builder::TableConfig& tables,
                              Duration concurrency_duration, std::span<const PreparedJob> jobs, db::Timestamp now) {
  std::vector<query_builder::jobs::NewJob> new_jobs;
  new_jobs.reserve(jobs.size());
  for (const auto& job : jobs) new_jobs.push_back(new_job(job, now));
  // rows[i] belongs to jobs[i]; the loops below index both by the same position.
  EnqueuedJobs result{query_builder::jobs::insert_all_returning(conn, tables, new_jobs, now), {}};
  std::vector<query_builder::ready_executions::ReadyEntry> ready;
  std::vector<query_builder::scheduled_executions::ScheduledEntry> scheduled;
  std::vector<std::size_t> keyed;  // positions of the jobs that take a slot
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& row = result.rows[i];
    const auto due_at = jobs[i].scheduled_at.value_or(now);
    // Due later wins over a key: a keyed job scheduled in the future goes to the scheduled list
    // and takes no slot here.
    const auto destination = slotless_destination(due_at, key_of(jobs[i]), now);
    if (!destination) {
      keyed.push_back(i);
    } else if (*destination == JobDestination::Scheduled) {
      scheduled.push_back({row.id, row.queue_name, row.priority, due_at});
    } else {
      ready.push_back({row.id, row.queue_name, row.priority});
      result.ready_queues.insert(row.queue_name);
    }
  }
  // Semaphore rows are locked in key order (list order within a key), so two
  // batches that share keys never wait on each other in a cycle.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](std::size_t a, std::size_t b) { return key_of(jobs[a]) < key_of(jobs[b]); });
  for (const std::size_t i : keyed) {
    const PreparedJob& job = jobs[i];
    const auto& row = result.rows[i];
    const auto rule = enqueue_rule(job.concurrency_limit, job.concurrency_on_conflict, concurrency_duration);
    if (route_due_job(conn, tables, row, key_of(job), rule, RoutingCause::Enqueue, now) == JobDestination::Ready) {
      result.ready_queues.insert(row.queue_name);
    }
  }
  query_builder::ready_executions::insert_all(conn, tables, ready, now);
  query_builder::scheduled_executions::insert_all(conn, tables, scheduled, now);
  return result;
}

}  // namespace tavrin::core
