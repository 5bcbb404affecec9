// The job details page's reads: the job with the execution rows that say
// where it stands, and its failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/failed_executions.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::job_details {

// Where a job stands, decided by the database in one statement, first match
// wins: "failed", "processing", "scheduled", "blocked", "finished", "pending".
struct JobState {
  std::int64_t id = 0;
  std::string queue_name;
  std::string class_name;
  std::int32_t priority = 0;
  db::Timestamp created_at;
  std::optional<db::Timestamp> finished_at;
  std::optional<std::string> arguments;
  std::string status;
  std::optional<std::int64_t> claimed_id;
  std::optional<std::int64_t> scheduled_id;
  std::optional<std::int64_t> blocked_id;
  std::optional<db::Timestamp> scheduled_at;
  std::optional<std::string> concurrency_key;
  std::optional<db::Timestamp> expires_at;
  std::optional<std::int64_t> process_id;
  std::optional<db::Timestamp> claimed_at;
};

std::optional<JobState> find_job_state(db::Connection& conn, const TableConfig& tables, std::int64_t job_id);

// The job's failed executions, oldest first.
std::vector<failed_executions::Model> failure_history(db::Connection& conn, const TableConfig& tables,
                                                      std::int64_t job_id);

}  // namespace tavrin::query_builder::job_details
