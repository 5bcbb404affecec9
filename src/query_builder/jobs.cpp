#include "query_builder/jobs.hpp"

#include <iterator>

#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::jobs {
namespace {

Insert insert_statement(const query_builder::TableConfig& tables, const NewJob& job) {
  const auto now = db::now_utc();
  return Insert::into(tables.jobs, {"queue_name", "class_name", "arguments", "priority", "active_job_id",
                                    "scheduled_at", "concurrency_key", "created_at", "updated_at"})
      .row({job.queue_name, job.class_name, db::nullable(job.arguments), std::int64_t{job.priority},
            db::nullable(job.active_job_id), db::nullable(job.scheduled_at), db::nullable(job.concurrency_key),
            now, now});
}

// COUNT(*) of the rows whose `column` lies in [start, end).
Select count_in_range(Select select, const char* column, db::Timestamp start, std::optional<db::Timestamp> end) {
  select.column(raw("COUNT(*)")).and_where(ge(col(column), start));
  if (end) select.and_where(lt(col(column), *end));
  return select;
}

}  // namespace

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job) {
  return insert_returning_id(conn, insert_statement(tables, job));
}

Model insert_returning(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job) {
  return execute_insert_returning<Model>(conn, insert_statement(tables, job),
                                         [&](std::int64_t id) { return find_by_id(conn, tables, id); });
}

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_select_one<Model>(conn, Select::from(tables.jobs).and_where(eq(col("id"), id)));
}

std::vector<Model> find_by_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                               std::span<const std::int64_t> ids) {
  std::vector<Model> found;
  found.reserve(ids.size());
  for_each_chunk(ids, chunk_size(conn.backend()), [&](std::span<const std::int64_t> chunk) {
    auto rows = execute_select<Model>(conn, Select::from(tables.jobs).and_where(in(col("id"), chunk)));
    found.insert(found.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  });
  return found;
}

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_delete(conn, Delete::from(tables.jobs).and_where(eq(col("id"), id)));
}

std::uint64_t mark_finished(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  const auto now = db::now_utc();
  return execute_update(
      conn, Update::table_(tables.jobs).set("finished_at", now).set("updated_at", now).and_where(eq(col("id"), id)));
}

std::int64_t count_created_in_range(db::Connection& conn, const query_builder::TableConfig& tables,
                                    db::Timestamp start, std::optional<db::Timestamp> end) {
  return execute_count(conn, count_in_range(Select::from(tables.jobs), "created_at", start, end));
}

std::int64_t count_finished_in_range(db::Connection& conn, const query_builder::TableConfig& tables,
                                     db::Timestamp start, std::optional<db::Timestamp> end) {
  auto finished = Select::from(tables.jobs).and_where(is_not_null(col("finished_at")));
  return execute_count(conn, count_in_range(std::move(finished), "finished_at", start, end));
}

std::vector<std::string> get_queue_names(db::Connection& conn, const query_builder::TableConfig& tables) {
  return distinct_indexed_column(conn, tables.jobs, "queue_name");
}

std::vector<std::string> get_class_names(db::Connection& conn, const query_builder::TableConfig& tables) {
  return distinct_indexed_column(conn, tables.jobs, "class_name");
}

}  // namespace tavrin::query_builder::jobs
