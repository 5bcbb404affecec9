/*
 * Writes the rows of a bulk enqueue with multi-row inserts. The inputs are cut into chunks sized
 * by each backend's per-statement column limit, and the job chunks are also cut by the estimated
 * bytes of their bound text. The stored rows of each jobs chunk come back through RETURNING *, or
 * on MySQL through a select of the chunk's ids from its first insert id on. They are then matched
 * to their jobs by active_job_id and put at each job's index. insert_jobs_returning keeps one slot
 * per job, so its result follows the input order.
 */
#include "core/bulk_inserts.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>

#include "core/job_insert.hpp"
#include "db/error.hpp"
#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/render.hpp"

namespace tavrin::core {
namespace {

using Model = entities::tavrin_jobs::Model;

// Must equal the number of values chunk_insert adds per row, nine, because chunk_size uses it to
// keep rows times columns within the backend's limit.
constexpr std::size_t kJobColumns = 9;
// Five values per scheduled row: job id, queue, priority, due time and now.
constexpr std::size_t kScheduledColumns = 5;

query_builder::Insert chunk_insert(const query_builder::TableConfig& tables, std::span<const PreparedJob> chunk,
                                   db::Timestamp batch_time) {
  auto insert = jobs_insert(tables);
  insert.values.reserve(chunk.size() * kJobColumns);
  for (const auto& job : chunk) {
    // A job without scheduled_at is due at batch_time; batch_time also fills the last two values,
    // so every row of the batch carries the same stamps.
    insert.row({job.queue_name, job.class_name, job.arguments, std::int64_t{job.priority}, job.active_job_id,
                job.scheduled_at.value_or(batch_time), db::nullable(job.concurrency_key), batch_time, batch_time});
  }
  return insert;
}

// MySQL returns no rows from an insert: the rows of this statement are the
// ones of its jobs from the statement's first id on (ids only grow).
std::vector<Model> insert_and_read_back(db::Connection& conn, const query_builder::TableConfig& tables,
                                        const query_builder::Insert& insert, std::span<const PreparedJob> chunk) {
  const auto rendered = query_builder::build_insert_sql(conn.backend(), insert);
  const std::int64_t first_id = conn.execute(rendered.sql, rendered.params).last_insert_id;
  // The filter on the chunk's active_job_ids keeps out rows with later ids written by other
  // statements, unless they share one of these ids.
  std::vector<std::string> ids;
  ids.reserve(chunk.size());
  for (const auto& job : chunk) ids.push_back(job.active_job_id);
  using namespace query_builder;
  return execute_select<Model>(conn, Select::from(tables.jobs)
                                         .and_where(ge(col("id"), first_id))
                                         .and_where(in(col("active_job_id"), std::span<const std::string>(ids))));
}

std::vector<Model> insert_chunk(db::Connection& conn, const query_builder::TableConfig& tables,
                                std::span<const PreparedJob> chunk, db::Timestamp batch_time) {
  auto insert = chunk_insert(tables, chunk, batch_time);
  // MySQL takes the read-back path; every other backend gets RETURNING * on the same insert.
  if (conn.backend() == db::Backend::MySql) return insert_and_read_back(conn, tables, insert, chunk);
  insert.returning = "*";
  const auto rendered = query_builder::build_insert_sql(conn.backend(), insert);
  return query_builder::decode_rows<Model>(conn.query(rendered.sql, rendered.params));
}

// Moves each row to the position of its job in `out`. Jobs that share an
// active_job_id take their rows in id order; rows of no job are left out.
void place_rows(std::span<const PreparedJob> chunk, std::vector<Model> rows, std::span<std::optional<Model>> out) {
  // Positions are sorted by (active_job_id, index) and rows by (active_job_id, id), so the k-th
  // job of an id gets that id's k-th lowest row: jobs at 0 and 2 sharing "a", with rows 11 and 12,
  // give 0 row 11 and 2 row 12.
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
    const std::string& id = chunk[position].active_job_id;
    while (row != rows.end() && row->active_job_id < id) ++row;
    if (row == rows.end() || row->active_job_id != id) {
      // Thrown when a job finds no row left for its id, as when fewer rows came back than jobs of
      // that id.
      throw db::DbError::custom("An inserted job row was not returned: " + id);
    }
    out[position] = std::move(*row++);
  }
}

}  // namespace

std::vector<Model> insert_jobs_returning(db::Connection& conn, const query_builder::TableConfig& tables,
                                         std::span<const PreparedJob> jobs, db::Timestamp batch_time) {
  // One empty slot per job; each chunk's place_rows fills the subspan that starts at `start`.
  std::vector<std::optional<Model>> placed(jobs.size());
  std::size_t start = 0;
  // Documents can be large: a chunk also ends before its bound text grows too big.
  const auto job_bytes = [](const PreparedJob& job) {
    return job.arguments.size() + job.class_name.size() + job.queue_name.size() + job.active_job_id.size() +
           job.concurrency_key.value_or("").size() + 64;
  };
  query_builder::for_each_chunk_within(jobs, query_builder::chunk_size(conn.backend(), kJobColumns),
                                       query_builder::kMaxStatementBytes, job_bytes,
                                       [&](std::span<const PreparedJob> chunk) {
                                         place_rows(chunk, insert_chunk(conn, tables, chunk, batch_time),
                                                    std::span(placed).subspan(start, chunk.size()));
                                         start += chunk.size();
                                       });
  std::vector<Model> stored;
  stored.reserve(placed.size());
  // place_rows throws rather than leave a job of its chunk unplaced, so the slots are filled
  // before they are moved out.
  for (auto& row : placed) stored.push_back(std::move(*row));
  return stored;
}

void insert_scheduled_executions(db::Connection& conn, const query_builder::TableConfig& tables,
                                 std::span<const ScheduledEntry> entries, db::Timestamp now) {
  // Scheduled rows are chunked by column count only, not by bytes, and nothing is read back; every
  // row's created_at is `now`.
  query_builder::for_each_chunk(
      entries, query_builder::chunk_size(conn.backend(), kScheduledColumns), [&](std::span<const ScheduledEntry> chunk) {
        auto insert = query_builder::Insert::into(tables.scheduled_executions,
                                                  {"job_id", "queue_name", "priority", "scheduled_at", "created_at"});
        insert.values.reserve(chunk.size() * kScheduledColumns);
        for (const auto& e : chunk) {
          // queue_name is copied into a std::string because the entry only views it.
          insert.row({e.job_id, std::string(e.queue_name), std::int64_t{e.priority}, e.scheduled_at, now});
        }
        const auto rendered = query_builder::build_insert_sql(conn.backend(), insert);
        conn.execute(rendered.sql, rendered.params);
      });
}

}  // namespace tavrin::core
