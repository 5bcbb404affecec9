// The dashboard's reads of one queue's ready executions, one page at a time
// along the (queue_name, priority, job_id) index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "entities/tavrin_ready_executions.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::dashboard_queues {

std::int64_t count_ready(db::Connection& conn, const TableConfig& tables, const std::string& queue_name);

// Ordered by priority, then job id.
std::vector<entities::tavrin_ready_executions::Model> ready_page(db::Connection& conn, const TableConfig& tables,
                                                                 const std::string& queue_name,
                                                                 std::uint64_t limit, std::uint64_t offset);

}  // namespace tavrin::query_builder::dashboard_queues
