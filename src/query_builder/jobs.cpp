/*
 * Builds and runs the statements of the jobs table: single and multi-row inserts, an insert that
 * also adds the job's ready or scheduled execution, lookups, a delete, updates, counts and
 * distinct-value lists. All inserts share one column list (insert_into) and one row layout
 * (add_row). The multi-row path splits jobs into chunks and inserts each chunk. It reads the rows
 * back through RETURNING or, on MySQL, through a SELECT, then puts them in input order by
 * active_job_id. The remaining functions wrap the Select, Update and Delete builders with the
 * execute helpers.
 */
#include "query_builder/jobs.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <tuple>

#include "error/error.hpp"
#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::jobs {
namespace {

// Must equal the number of columns in insert_into and of values in add_row; chunk_size uses it to
// keep a chunk within the bound-value limit.
constexpr std::size_t kValuesPerRow = 9;

Insert insert_into(const query_builder::TableConfig& tables) {
  return Insert::into(tables.jobs, {"queue_name", "class_name", "arguments", "priority", "active_job_id",
                                    "scheduled_at", "concurrency_key", "created_at", "updated_at"});
}

void add_row(Insert& insert, const NewJob& job, db::Timestamp now) {
  // Empty optionals bind as NULL through db::nullable. The value order follows insert_into's
  // column list, and `now` fills both created_at and updated_at.
  insert.row({job.queue_name, job.class_name, db::nullable(job.arguments), std::int64_t{job.priority},
              db::nullable(job.active_job_id), db::nullable(job.scheduled_at), db::nullable(job.concurrency_key),
              now, now});
}

Insert insert_statement(const query_builder::TableConfig& tables, const NewJob& job, db::Timestamp now) {
  auto insert = insert_into(tables);
  add_row(insert, job, now);
  return insert;
}

// COUNT(*) of the rows whose `column` lies in [start, end).
Select count_in_range(Select select, const char* column, db::Timestamp start, std::optional<db::Timestamp> end) {
  // The start bound is inclusive (ge) and the end bound exclusive (lt), so adjacent ranges count
  // no row twice.
  select.column(raw("COUNT(*)")).and_where(ge(col(column), start));
  if (end) select.and_where(lt(col(column), *end));
  return select;
}

// MySQL returns no rows from an insert: the rows of this statement are the
// ones of its jobs from the statement's first id on (ids only grow).
std::vector<Model> insert_and_read_back(db::Connection& conn, const query_builder::TableConfig& tables,
                                        const Insert& insert, std::span<const NewJob> chunk) {
  const Rendered rendered = build_insert_sql(conn.backend(), insert);
  // On MySQL, a multi-row insert reports the id of its first row as the last insert id.
  const std::int64_t first_id = conn.execute(rendered.sql, rendered.params).last_insert_id;
  std::vector<std::string> ids;
  ids.reserve(chunk.size());
  // A job without an active_job_id contributes an empty string to the IN list.
  for (const auto& job : chunk) ids.push_back(job.active_job_id.value_or(""));
  // The id floor keeps the read to rows from this statement's first id on.
  return execute_select<Model>(conn, Select::from(tables.jobs)
                                         .and_where(ge(col("id"), first_id))
                                         .and_where(in(col("active_job_id"), std::span<const std::string>(ids))));
}

std::vector<Model> insert_chunk(db::Connection& conn, const query_builder::TableConfig& tables,
                                std::span<const NewJob> chunk, db::Timestamp now) {
  auto insert = insert_into(tables);
  // Reserves room for all bound values up front; a chunk of 100 jobs reserves 900.
  insert.values.reserve(chunk.size() * kValuesPerRow);
  for (const auto& job : chunk) add_row(insert, job, now);
  if (conn.backend() == db::Backend::MySql) return insert_and_read_back(conn, tables, insert, chunk);
  // PostgreSQL and SQLite hand back the stored rows from the insert itself.
  insert.returning = "*";
  const Rendered rendered = build_insert_sql(conn.backend(), insert);
  return decode_rows<Model>(conn.query(rendered.sql, rendered.params));
}

// Moves each row to the position of its job in `out`. Jobs that share an
// active_job_id take their rows in id order; rows of no job are left out.
void place_rows(std::span<const NewJob> chunk, std::vector<Model> rows, std::span<std::optional<Model>> out) {
  // Job positions are sorted by (active_job_id, index) and rows by (active_job_id, id), then
  // walked together. For example, jobs [B, A, B] with inserted rows B:10, A:11, B:12 give
  // positions [1, 0, 2] and rows [A:11, B:10, B:12], so out[1]=11, out[0]=10 and out[2]=12.
  std::vector<std::size_t> positions(chunk.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(chunk[a].active_job_id, a) < std::tie(chunk[b].active_job_id, b);
  });
  std::sort(rows.begin(), rows.end(), [](const Model& a, const Model& b) {
    return std::tie(a.active_job_id, a.id) < std::tie(b.active_job_id, b.id);
  });
  auto row = rows.begin();
  for (const std::size_t position : positions) {
    const auto& id = chunk[position].active_job_id;
    while (row != rows.end() && row->active_job_id < id) ++row;
    // The walk found no remaining row with this job's key, so that job cannot be given a row.
    if (row == rows.end() || row->active_job_id != id) {
      throw TavrinError::body_failure("An inserted job row was not returned: " + id.value_or(""));
    }
    // The post-increment consumes the row, so the next job with the same key takes the following
    // row.
    out[position] = std::move(*row++);
  }
}

}  // namespace

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job, db::Timestamp now) {
  return insert_returning_id(conn, insert_statement(tables, job, now));
}

Model insert_returning(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job,
                       db::Timestamp now) {
  return execute_insert_returning<Model>(conn, insert_statement(tables, job, now),
                                         [&](std::int64_t id) { return find_by_id(conn, tables, id); });
}

std::vector<Model> insert_all_returning(db::Connection& conn, const query_builder::TableConfig& tables,
                                        std::span<const NewJob> jobs, db::Timestamp now) {
  // One slot per job; each chunk fills the subspan at its own offset.
  std::vector<std::optional<Model>> placed(jobs.size());
  std::size_t start = 0;
  // Documents can be large: a chunk also ends before its bound text grows too big.
  const auto job_bytes = [](const NewJob& job) {
    // The byte estimate is the sum of the job's text lengths plus a fixed 64 per row.
    return job.arguments.value_or("").size() + job.class_name.size() + job.queue_name.size() +
           job.active_job_id.value_or("").size() + job.concurrency_key.value_or("").size() + 64;
  };
  // A chunk ends at whichever comes first: the row count from chunk_size, or kMaxStatementBytes as
  // summed by job_bytes.
  for_each_chunk_within(jobs, chunk_size(conn.backend(), kValuesPerRow), kMaxStatementBytes, job_bytes,
                        [&](std::span<const NewJob> chunk) {
                          place_rows(chunk, insert_chunk(conn, tables, chunk, now),
                                     std::span(placed).subspan(start, chunk.size()));
                          // Advancing `start` places the next chunk's rows right after this
                          // chunk's in `placed`.
                          start += chunk.size();
                        });
  std::vector<Model> stored;
  stored.reserve(placed.size());
  // place_rows either fills every slot of its chunk or throws, so each optional holds a row here.
  for (auto& row : placed) stored.push_back(std::move(*row));
  return stored;
}

Model insert_with_execution(db::Connection& conn, const query_builder::TableConfig& tables, const NewJob& job,
                            Execution execution, db::Timestamp now) {
  const auto backend = conn.backend();
  auto insert = insert_statement(tables, job, now);
  insert.returning = "*";
  // The job's insert, then the execution's, which reads the new row.
  Rendered statement;
  // The final shape is: WITH "job" AS (INSERT ... RETURNING *), "execution" AS (INSERT INTO the
  // execution table (job_id, queue_name, priority[, scheduled_at], created_at) SELECT id,
  // queue_name, priority[, scheduled_at], now FROM "job") SELECT * FROM "job".
  render_fragment(backend, Fragment().sql("WITH ").ident_(col("job")).sql(" AS ("), statement);
  Rendered job_insert = build_insert_sql(backend, insert);
  statement.sql += job_insert.sql;
  // The insert's parameters come first. The tail is rendered into the same Rendered, so its bound
  // `now` follows them.
  statement.params = std::move(job_insert.params);
  const bool scheduled = execution == Execution::Scheduled;
  Fragment columns;
  // One fragment serves as both the column list and the SELECT list, so the two stay aligned;
  // scheduled_at is copied from the new job row.
  columns.ident_(col("queue_name")).sql(", ").ident_(col("priority"));
  if (scheduled) columns.sql(", ").ident_(col("scheduled_at"));
  Fragment tail;
  tail.sql("), ").ident_(col("execution")).sql(" AS (INSERT INTO ");
  tail.ident_(col(scheduled ? tables.scheduled_executions : tables.ready_executions));
  tail.sql(" (").ident_(col("job_id")).sql(", ").append(columns).sql(", ").ident_(col("created_at"));
  tail.sql(") SELECT ").ident_(col("id")).sql(", ").append(columns).sql(", ").bind(now);
  tail.sql(" FROM ").ident_(col("job")).sql(") SELECT * FROM ").ident_(col("job"));
  render_fragment(backend, tail, statement);
  auto row = conn.query_one(statement.sql, statement.params);
  // Throws when the statement yields no row.
  if (!row) throw_no_returned_row();
  return Model::from_query_result(*row, "");
}

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_select_one<Model>(conn, Select::from(tables.jobs).and_where(eq(col("id"), id)));
}

std::vector<Model> find_by_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                               std::span<const std::int64_t> ids) {
  std::vector<Model> found;
  found.reserve(ids.size());
  // Each id is one bound value, so the chunk size needs no per-row count.
  for_each_chunk(ids, chunk_size(conn.backend()), [&](std::span<const std::int64_t> chunk) {
    auto rows = execute_select<Model>(conn, Select::from(tables.jobs).and_where(in(col("id"), chunk)));
    found.insert(found.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  });
  return found;
}

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  // Returns the number of rows deleted, which is 0 when the id does not exist.
  return execute_delete(conn, Delete::from(tables.jobs).and_where(eq(col("id"), id)));
}

std::uint64_t mark_finished(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id,
                            db::Timestamp now) {
  return execute_update(
      conn, Update::table_(tables.jobs).set("finished_at", now).set("updated_at", now).and_where(eq(col("id"), id)));
}

std::int64_t count_created_in_range(db::Connection& conn, const query_builder::TableConfig& tables,
                                    db::Timestamp start, std::optional<db::Timestamp> end) {
  return execute_count(conn, count_in_range(Select::from(tables.jobs), "created_at", start, end));
}

std::int64_t count_finished_in_range(db::Connection& conn, const query_builder::TableConfig& tables,
                                     db::Timestamp start, std::optional<db::Timestamp> end) {
  // Rows without finished_at are excluded before the range is applied to that column.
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

namespace tavrin::query_builder::jobs {

std::uint64_t update_arguments(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id,
                               const std::string& arguments, db::Timestamp now) {
  // The whole arguments text is replaced, and updated_at is stamped with `now`.
  return execute_update(
      conn, Update::table_(tables.jobs).set("arguments", arguments).set("updated_at", now).and_where(eq(col("id"), id)));
}

}  // namespace tavrin::query_builder::jobs
