/*
 * Builds and runs the statements of the failed executions table, keyed by job id. find_all and
 * count_all share filtered, so a listing and its count apply the same conditions, and the jobs
 * table is joined only when a class or queue condition needs it. Deletes by many job ids go out in
 * chunks sized for the backend's bound-value limit, and their affected rows are summed.
 */
#include "query_builder/failed_executions.hpp"

#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::failed_executions {
namespace {

// The shared shape of find_all and count_all; the caller adds the columns.
Select filtered(const query_builder::TableConfig& tables, const Filter& filter) {
  const std::string& failed = tables.failed_executions;
  const std::string& jobs = tables.jobs;
  auto select = Select::from(failed);
  // The join comes only with job-level conditions; as an inner join it also drops failures whose
  // job row is missing, so adding it in every case would change the counts.
  if (filter.class_name || filter.queue_name) {
    select.inner_join(jobs, eq_col(col(failed, "job_id"), col(jobs, "id")));
  }
  if (filter.class_name) select.and_where(eq(col(jobs, "class_name"), *filter.class_name));
  if (filter.queue_name) select.and_where(eq(col(jobs, "queue_name"), *filter.queue_name));
  // Both time bounds are inclusive (ge and le), unlike count_created_in_range, which leaves out
  // its upper bound.
  if (filter.created_since) select.and_where(ge(col(failed, "created_at"), *filter.created_since));
  if (filter.created_until) select.and_where(le(col(failed, "created_at"), *filter.created_until));
  if (filter.error_pattern) select.and_where(like(col(failed, "error"), *filter.error_pattern));
  return select;
}

}  // namespace

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::optional<std::string>& error, db::Timestamp now) {
  // db::nullable stores an absent error as a NULL cell; job_id is the key insert_if_absent checks
  // before inserting.
  return insert_if_absent(conn,
                          Insert::into(tables.failed_executions, {"job_id", "error", "created_at"})
                              .row({job_id, db::nullable(error), now}),
                          "job_id");
}

std::optional<Model> find_by_job_id(db::Connection& conn, const query_builder::TableConfig& tables,
                                    std::int64_t job_id) {
  return execute_select_one<Model>(conn,
                                   Select::from(tables.failed_executions).and_where(eq(col("job_id"), job_id)));
}

std::vector<Model> find_all(db::Connection& conn, const query_builder::TableConfig& tables, const Filter& filter,
                            Lock lock) {
  const std::string& failed = tables.failed_executions;
  // The explicit column list keeps the joined job columns out of the rows that are decoded as
  // Model.
  auto select = filtered(tables, filter).locked(lock);
  for (const char* column : {"id", "job_id", "error", "created_at"}) select.column(col(failed, column));
  return execute_select<Model>(conn, select);
}

std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables, const Filter& filter) {
  return execute_count(conn, filtered(tables, filter).column(raw("COUNT(*)")));
}

std::int64_t count_created_in_range(db::Connection& conn, const query_builder::TableConfig& tables, db::Timestamp from,
                                    std::optional<db::Timestamp> to) {
  // No join here; the range is half-open, so a row created exactly at `to` is not counted.
  auto select = Select::from(tables.failed_executions).column(raw("COUNT(*)"));
  select.and_where(ge(col("created_at"), from));
  if (to) select.and_where(lt(col("created_at"), *to));
  return execute_count(conn, select);
}

std::uint64_t delete_by_job_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id) {
  return execute_delete(conn, Delete::from(tables.failed_executions).and_where(eq(col("job_id"), job_id)));
}

std::uint64_t delete_by_job_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                                std::span<const std::int64_t> job_ids) {
  std::uint64_t deleted = 0;
  // chunk_size bounds each IN list; with 2,500 ids and a chunk of 1,000, three deletes run and
  // their row counts add up.
  for_each_chunk(job_ids, chunk_size(conn.backend()), [&](std::span<const std::int64_t> chunk) {
    deleted += execute_delete(conn, Delete::from(tables.failed_executions).and_where(in(col("job_id"), chunk)));
  });
  return deleted;
}

}  // namespace tavrin::query_builder::failed_executions
