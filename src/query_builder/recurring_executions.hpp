// Statements of the recurring-executions table: one row per (task, run time)
// that some scheduler has enqueued, so that no other enqueues it again.
#pragma once

#include <cstdint>
#include <string>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::recurring_executions {

// Claims (task_key, run_at) for the job `job_id`; false when another job holds
// the pair already. Only that duplicate key is tolerated: every other failure
// (a foreign key, a lost connection, a deadlock) is thrown as it is.
bool claim_run(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
               const std::string& task_key, db::Timestamp run_at, db::Timestamp now);

}  // namespace tavrin::query_builder::recurring_executions
