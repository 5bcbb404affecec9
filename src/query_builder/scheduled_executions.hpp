// Statements of the scheduled executions table: jobs parked until their run time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"

namespace tavrin::query_builder::scheduled_executions {

// A job to park; created_at is the insert's `now`.
struct ScheduledEntry {
  std::int64_t job_id = 0;
  std::string queue_name;
  std::int32_t priority = 0;
  db::Timestamp scheduled_at;
};

// Stamps created_at with `now`; `scheduled_at` is stored as given.
std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, db::Timestamp scheduled_at,
                    db::Timestamp now);
// Multi-row inserts within the bound-value limit; an empty list sends nothing.
void insert_all(db::Connection& conn, const query_builder::TableConfig& tables, std::span<const ScheduledEntry> entries,
                db::Timestamp now);

// Every scheduled row, due or not.
std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables);

}  // namespace tavrin::query_builder::scheduled_executions
