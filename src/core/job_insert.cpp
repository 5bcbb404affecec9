/*
 * Builds the jobs insert and, for PostgreSQL, a single statement that stores a job together with
 * its ready or scheduled execution. The jobs insert is rendered with RETURNING * and wrapped as a
 * CTE named job. A second CTE copies the job's id, queue name and priority into the execution
 * table, plus scheduled_at for a scheduled job. The final select returns the job row.
 */
#include "core/job_insert.hpp"

#include <fmt/format.h>

#include "db/error.hpp"
#include "db/quote.hpp"
#include "query_builder/render.hpp"

namespace tavrin::core {

query_builder::Insert jobs_insert(const query_builder::TableConfig& tables) {
  return query_builder::Insert::into(tables.jobs, {"queue_name", "class_name", "arguments", "priority",
                                                   "active_job_id", "scheduled_at", "concurrency_key",
                                                   "created_at", "updated_at"});
}

entities::tavrin_jobs::Model insert_job_with_execution(db::Connection& conn, const query_builder::TableConfig& tables,
                                                       const query_builder::jobs::NewJob& job,
                                                       JobDestination destination, db::Timestamp now) {
  constexpr auto backend = db::Backend::Postgres;
  auto insert = jobs_insert(tables).row({job.queue_name, job.class_name, db::nullable(job.arguments),
                                         std::int64_t{job.priority}, db::nullable(job.active_job_id),
                                         db::nullable(job.scheduled_at), db::nullable(job.concurrency_key), now,
                                         now});
  // RETURNING * lets the execution CTE read the new id and lets the outer select return the whole
  // row.
  insert.returning = "*";
  query_builder::Rendered r = query_builder::build_insert_sql(backend, insert);
  // Any destination other than Scheduled writes a ready execution.
  const bool scheduled = destination == JobDestination::Scheduled;
  const auto q = [](std::string_view name) { return db::quote_ident(backend, name); };
  // now is appended as one more parameter after the insert's own, and its placeholder is numbered
  // by the new length: with nine insert parameters it is the tenth.
  r.params.push_back(now);
  std::string created_at;
  db::append_placeholder(created_at, backend, r.params.size());
  const std::string sql = fmt::format(
      "WITH {job} AS ({insert}), {execution} AS (INSERT INTO {table} ({job_id}, {queue}, {priority}{scheduled_col}, "
      "{created}) SELECT {id}, {queue}, {priority}{scheduled_col}, {created_value} FROM {job}) SELECT * FROM {job}",
      fmt::arg("job", q("job")), fmt::arg("insert", r.sql), fmt::arg("execution", q("execution")),
      fmt::arg("table", q(scheduled ? tables.scheduled_executions : tables.ready_executions)),
      fmt::arg("job_id", q("job_id")), fmt::arg("queue", q("queue_name")), fmt::arg("priority", q("priority")),
      fmt::arg("scheduled_col", scheduled ? ", " + q("scheduled_at") : std::string()),
      fmt::arg("created", q("created_at")), fmt::arg("id", q("id")), fmt::arg("created_value", created_at));
  auto row = conn.query_one(sql, r.params);
  if (!row) throw db::DbError::custom("Insert with RETURNING did not return a row");
  return entities::tavrin_jobs::Model::from_query_result(*row, "");
}

}  // namespace tavrin::core
