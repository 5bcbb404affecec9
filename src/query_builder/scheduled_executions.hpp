// Statements of the scheduled executions table: jobs parked until their run time.
#pragma once

#include <cstdint>
#include <string>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"

namespace tavrin::query_builder::scheduled_executions {

// Stamps created_at with the current time; `scheduled_at` is stored as given.
std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, db::Timestamp scheduled_at);

// Every scheduled row, due or not.
std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables);

}  // namespace tavrin::query_builder::scheduled_executions
