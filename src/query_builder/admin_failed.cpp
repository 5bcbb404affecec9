/*
 * Reads the failed-execution row of one job by job_id with a FOR UPDATE lock; execute_select_one
 * maps the matching row into the model and gives none when nothing matches.
 */
#include "query_builder/admin_failed.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder::admin_failed {

std::optional<entities::tavrin_failed_executions::Model> find_by_job_id_for_update(db::Connection& conn,
                                                                                   const TableConfig& tables,
                                                                                   std::int64_t job_id) {
  return execute_select_one<entities::tavrin_failed_executions::Model>(
      conn, Select::from(tables.failed_executions).and_where(eq(col("job_id"), job_id)).locked(Lock::ForUpdate));
}

}  // namespace tavrin::query_builder::admin_failed
