/*
 * Builds the statements a pruner runs on the processes table: find rows with a stale heartbeat,
 * then delete each one only if it is still stale, plus a lookup by pid and hostname. Finding and
 * deleting are separate calls, so the delete repeats the heartbeat test.
 */
#include "query_builder/process_pruning.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder::processes {

using Model = entities::tavrin_processes::Model;

std::vector<Model> find_prunable(db::Connection& conn, const TableConfig& tables, db::Timestamp cutoff,
                                 std::optional<std::int64_t> exclude, bool skip_locked) {
  Select select = Select::from(tables.processes).and_where(lt(col("last_heartbeat_at"), cutoff));
  // The excluded id stays out even when its heartbeat is older than the cutoff.
  if (exclude) select.and_where(ne(col("id"), *exclude));
  if (skip_locked) select.locked(Lock::ForUpdateSkipLocked);
  return execute_select<Model>(conn, select);
}

std::uint64_t delete_if_stale(db::Connection& conn, const TableConfig& tables, std::int64_t id, db::Timestamp cutoff) {
  // Both conditions sit in one WHERE, so the check and the delete are one statement and its row
  // count tells whether the row went.
  return execute_delete(conn, Delete::from(tables.processes)
                                   .and_where(eq(col("id"), id))
                                   .and_where(lt(col("last_heartbeat_at"), cutoff)));
}

std::optional<Model> find_by_pid_and_hostname(db::Connection& conn, const TableConfig& tables, std::int32_t pid,
                                              const std::string& hostname) {
  return execute_select_one<Model>(conn, Select::from(tables.processes)
                                             .and_where(eq(col("pid"), std::int64_t{pid}))
                                             .and_where(eq(col("hostname"), hostname)));
}

}  // namespace tavrin::query_builder::processes
