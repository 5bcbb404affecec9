/*
 * Builds the two statements that promote due scheduled jobs: a locked, ordered batch fetch and a
 * chunked delete by id. Rows the fetch locks stay locked until the caller's transaction ends. A
 * delete in that same transaction therefore removes rows that no other locking fetch could take
 * meanwhile.
 */
#include "query_builder/promotion.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder::scheduled_executions {

std::vector<Model> find_due(db::Connection& conn, const query_builder::TableConfig& tables, std::uint64_t limit,
                            bool skip_locked, db::Timestamp now) {
  // job_id as the last sort key breaks ties between rows with equal scheduled_at and priority.
  return execute_select<Model>(conn, Select::from(tables.scheduled_executions)
                                         .and_where(le(col("scheduled_at"), now))
                                         .order(col("scheduled_at"))
                                         .order(col("priority"))
                                         .order(col("job_id"))
                                         .limit_to(limit)
                                         .locked(skip_locked ? Lock::ForUpdateSkipLocked : Lock::ForUpdate));
}

std::uint64_t delete_by_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                            std::span<const std::int64_t> ids) {
  std::uint64_t deleted = 0;
  // Each chunk is its own DELETE, with an IN list no longer than the backend's chunk size. For
  // example, 2,500 ids with a chunk size of 1,000 run as three statements (1,000, 1,000, 500), and
  // their counts add up.
  for_each_chunk(ids, chunk_size(conn.backend()), [&](std::span<const std::int64_t> chunk) {
    deleted += execute_delete(conn, Delete::from(tables.scheduled_executions).and_where(in(col("id"), chunk)));
  });
  return deleted;
}

}  // namespace tavrin::query_builder::scheduled_executions
