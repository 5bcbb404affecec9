/*
 * Statements of the admin controls over blocked and scheduled executions. Single rows are read
 * with FOR UPDATE by job id or by row id. Blocked rows are listed with optional class and queue
 * filters. The deletes return affected-row counts, and id lists are deleted in backend-sized
 * chunks.
 */
#include "query_builder/admin_waiting.hpp"

#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"

namespace tavrin::query_builder::admin_waiting {
namespace {

template <class Row>
std::optional<Row> find_for_update(db::Connection& conn, const std::string& table, RowRef ref) {
  // RowRef::kind picks the column: job_id for a job's id, the table's own id otherwise.
  const char* column = ref.kind == IdKind::Job ? "job_id" : "id";
  return execute_select_one<Row>(conn, Select::from(table).and_where(eq(col(column), ref.id)).locked(Lock::ForUpdate));
}

}  // namespace

std::optional<Blocked> find_blocked_for_update(db::Connection& conn, const TableConfig& tables, RowRef ref) {
  return find_for_update<Blocked>(conn, tables.blocked_executions, ref);
}

std::optional<Scheduled> find_scheduled_for_update(db::Connection& conn, const TableConfig& tables, RowRef ref) {
  return find_for_update<Scheduled>(conn, tables.scheduled_executions, ref);
}

std::vector<Blocked> find_blocked(db::Connection& conn, const TableConfig& tables,
                                  const std::optional<std::string>& class_name,
                                  const std::optional<std::string>& queue_name, Lock lock) {
  const std::string& blocked = tables.blocked_executions;
  auto select = Select::from(blocked).locked(lock);
  // Columns are qualified with the blocked table's name, so the optional join to jobs makes no
  // name ambiguous.
  for (const char* column : {"id", "job_id", "queue_name", "priority", "concurrency_key", "expires_at", "created_at"})
    select.column(col(blocked, column));
  if (class_name) {
    // The join is added only for a class filter, because class_name lives on the jobs row; an
    // inner join drops blocked rows without a matching job.
    select.inner_join(tables.jobs, eq_col(col(blocked, "job_id"), col(tables.jobs, "id")))
        .and_where(eq(col(tables.jobs, "class_name"), *class_name));
  }
  if (queue_name) select.and_where(eq(col(blocked, "queue_name"), *queue_name));
  return execute_select<Blocked>(conn, select);
}

std::uint64_t delete_blocked_by_ids(db::Connection& conn, const TableConfig& tables,
                                    std::span<const std::int64_t> ids) {
  std::uint64_t deleted = 0;
  // Each chunk is one DELETE, and the counts are summed. With a chunk size of 1000, 2500 ids make
  // three statements of 1000, 1000 and 500 ids; an empty span issues none and returns 0.
  for_each_chunk(ids, chunk_size(conn.backend()), [&](std::span<const std::int64_t> chunk) {
    deleted += execute_delete(conn, Delete::from(tables.blocked_executions).and_where(in(col("id"), chunk)));
  });
  return deleted;
}

std::uint64_t delete_scheduled_by_id(db::Connection& conn, const TableConfig& tables, std::int64_t id) {
  // Returns 0 when the row is already gone.
  return execute_delete(conn, Delete::from(tables.scheduled_executions).and_where(eq(col("id"), id)));
}

}  // namespace tavrin::query_builder::admin_waiting
