#include "core/route_job.hpp"

#include <string>

#include "core/concurrency_duration.hpp"
#include "entities/debug_value.hpp"
#include "error/debug_text.hpp"
#include "logging/log.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "semaphore/semaphore.hpp"

namespace tavrin::core {
namespace {

std::string debug_form(db::Timestamp ts) {
  std::string out;
  entities::append_debug(out, ts);
  return out;
}

}  // namespace

void announce_scheduled(std::int64_t job_id, db::Timestamp scheduled_at) {
  TAVRIN_LOG_EVENT(Info, "tavrin::core", ("job_id", job_id, "scheduled_at", debug_form(scheduled_at)),
                   "Job scheduled for future execution");
}

JobDestination route_job(db::Connection& conn, const query_builder::TableConfig& tables,
                         const entities::tavrin_jobs::Model& row, const JobRouting& job,
                         std::string_view concurrency_key, Duration concurrency_duration, db::Timestamp now) {
  if (due_later(job.scheduled_at, now)) {
    announce_scheduled(row.id, job.scheduled_at);
    query_builder::scheduled_executions::insert(conn, tables, row.id, row.queue_name, row.priority,
                                                job.scheduled_at);
    return JobDestination::Scheduled;
  }
  if (!concurrency_key.empty()) {
    // No duration: the slot's row expires 120 s after its last use, whatever
    // the blocked jobs' period.
    if (!semaphore::acquire_semaphore(conn, tables, concurrency_key, job.limit())) {
      return handle_concurrency_conflict(conn, tables, row, job, concurrency_key, concurrency_duration, now);
    }
    TAVRIN_LOG_EVENT(Info, "tavrin::core", ("job_id", row.id, "concurrency_key", concurrency_key),
                     "Semaphore acquired");
  }
  query_builder::ready_executions::insert(conn, tables, row.id, row.queue_name, row.priority);
  return JobDestination::Ready;
}

JobDestination handle_concurrency_conflict(db::Connection& conn, const query_builder::TableConfig& tables,
                                           const entities::tavrin_jobs::Model& row, const JobRouting& job,
                                           std::string_view concurrency_key, Duration concurrency_duration,
                                           db::Timestamp now) {
  if (job.on_conflict == context::ConcurrencyConflict::Block) {
    TAVRIN_LOG_EVENT(Info, "tavrin::core", ("job_id", row.id), "Job `{}' blocked due to: {{key={}, limit={}, duration={}s}}",
                     job.class_name, debug_quoted(concurrency_key), job.limit(), concurrency_duration.secs);
    query_builder::blocked_executions::insert(conn, tables, row.id, row.queue_name, row.priority,
                                              std::string(concurrency_key), expiry_after(now, concurrency_duration));
    return JobDestination::Blocked;
  }
  TAVRIN_LOG_EVENT(Warn, "tavrin::core", ("job_id", row.id), "Job `{}' discarded due to: {{key={}, limit={}, duration={}s}}",
                   job.class_name, debug_quoted(concurrency_key), job.limit(), concurrency_duration.secs);
  query_builder::jobs::mark_finished(conn, tables, row.id);
  return JobDestination::Discarded;
}

}  // namespace tavrin::core
