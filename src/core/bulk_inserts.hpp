// The multi-row statements of a bulk enqueue, each cut into chunks that stay
// within the backend's bound-value limit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "query_builder/table_config.hpp"
#include "core/prepared_job.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"

namespace tavrin::core {

// Inserts one jobs row per job, stamped `batch_time` (also the due time of a
// job without one), and yields the stored rows in the order of `jobs`. No
// backend promises the order of a multi-row insert's rows, so they are
// matched to the jobs by active_job_id.
std::vector<entities::tavrin_jobs::Model> insert_jobs_returning(db::Connection& conn,
                                                                const query_builder::TableConfig& tables,
                                                                std::span<const PreparedJob> jobs,
                                                                db::Timestamp batch_time);

struct ScheduledEntry {
  std::int64_t job_id = 0;
  std::string_view queue_name;
  std::int32_t priority = 0;
  db::Timestamp scheduled_at;
};

void insert_scheduled_executions(db::Connection& conn, const query_builder::TableConfig& tables,
                                 std::span<const ScheduledEntry> entries, db::Timestamp now);

}  // namespace tavrin::core
