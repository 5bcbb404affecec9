/*
 * Serves the job details reads. One query joins the jobs row to its claimed, scheduled and blocked
 * execution rows and lets a CASE expression pick its status; a second query lists the job's failed
 * executions. find_job_state renders the fragment from job_state_statement for the connection's
 * backend, then maps the row's columns by alias into JobState.
 */
#include "query_builder/job_details.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder::job_details {
namespace {

// An Ident with an empty first part, so table names are rendered unqualified.
Ident table(const std::string& name) { return Ident{"", name}; }

// Each execution table is keyed by a unique job_id, so every join finds at most one row.
Fragment job_state_statement(const TableConfig& tables, std::int64_t job_id) {
  // The CASE checks the failure table first, so a job with any failed execution reads "failed"
  // even when it also has a claimed row or a finished_at.
  Fragment f;
  f.sql("SELECT j.id, j.queue_name, j.class_name, j.priority, j.created_at, j.finished_at, j.arguments, "
        "CASE WHEN EXISTS (SELECT 1 FROM ")
      .ident_(table(tables.failed_executions))
      .sql(" f WHERE f.job_id = j.id) THEN 'failed' WHEN c.id IS NOT NULL THEN 'processing' "
           "WHEN s.id IS NOT NULL THEN 'scheduled' WHEN b.id IS NOT NULL THEN 'blocked' "
           "WHEN j.finished_at IS NOT NULL THEN 'finished' ELSE 'pending' END AS status, "
           "c.id AS claimed_id, c.process_id, c.created_at AS claimed_at, s.id AS scheduled_id, s.scheduled_at, "
           "b.id AS blocked_id, b.concurrency_key, b.expires_at FROM ")
      .ident_(table(tables.jobs))
      .sql(" j LEFT JOIN ")
      .ident_(table(tables.claimed_executions))
      .sql(" c ON j.id = c.job_id LEFT JOIN ")
      .ident_(table(tables.scheduled_executions))
      .sql(" s ON j.id = s.job_id LEFT JOIN ")
      .ident_(table(tables.blocked_executions))
      .sql(" b ON j.id = b.job_id WHERE j.id = ")
      .bind(job_id);
  // job_id goes in through bind, so it reaches the backend as a parameter rather than as SQL text.
  return f;
}

}  // namespace

std::optional<JobState> find_job_state(db::Connection& conn, const TableConfig& tables, std::int64_t job_id) {
  Rendered r;
  // The fragment is rendered with the connection's backend, so the quoting and placeholder style
  // match the database being queried.
  render_fragment(conn.backend(), job_state_statement(tables, job_id), r);
  const auto row = conn.query_one(r.sql, r.params);
  // No row means no jobs row has this id, because the LEFT JOINs keep the jobs row whenever it
  // exists.
  if (!row) return std::nullopt;
  // The execution columns are null when the job has no row in that table, which is why they are
  // read as optionals.
  return JobState{row->get_i64("id"),
                  row->get_string("queue_name"),
                  row->get_string("class_name"),
                  row->get_i32("priority"),
                  row->get_timestamp("created_at"),
                  row->get_opt_timestamp("finished_at"),
                  row->get_opt_string("arguments"),
                  row->get_string("status"),
                  row->get_opt_i64("claimed_id"),
                  row->get_opt_i64("scheduled_id"),
                  row->get_opt_i64("blocked_id"),
                  row->get_opt_timestamp("scheduled_at"),
                  row->get_opt_string("concurrency_key"),
                  row->get_opt_timestamp("expires_at"),
                  row->get_opt_i64("process_id"),
                  row->get_opt_timestamp("claimed_at")};
}

std::vector<failed_executions::Model> failure_history(db::Connection& conn, const TableConfig& tables,
                                                      std::int64_t job_id) {
  // Sorting by id after created_at keeps the order fixed for failures that share a timestamp.
  return execute_select<failed_executions::Model>(conn, Select::from(tables.failed_executions)
                                                            .and_where(eq(col("job_id"), job_id))
                                                            .order(col("created_at"))
                                                            .order(col("id")));
}

}  // namespace tavrin::query_builder::job_details
