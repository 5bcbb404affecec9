#include "query_builder/recurring_executions.hpp"

#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::recurring_executions {

bool claim_run(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
               const std::string& task_key, db::Timestamp run_at, db::Timestamp now) {
  // run_at is bound as a timestamp, so every backend stores one spelling of
  // an instant (SQLite compares the text) and the unique index sees duplicates.
  auto insert = Insert::into(tables.recurring_executions, {"job_id", "task_key", "run_at", "created_at"})
                    .row({job_id, task_key, run_at, now});
  return insert_if_absent(conn, std::move(insert), std::vector<std::string>{"task_key", "run_at"}) != 0;
}

}  // namespace tavrin::query_builder::recurring_executions
