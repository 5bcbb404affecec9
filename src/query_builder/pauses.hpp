// Statements of the pauses table: a queue is paused while it has a row here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"

namespace tavrin::query_builder::pauses {

// Pauses the queue unless it is paused already (that row keeps its created_at);
// returns the new row's id, or 0 when the queue was paused already.
std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, const std::string& queue_name,
                    db::Timestamp created_at);

// Each paused queue once, in the database's order.
std::vector<std::string> find_all_queue_names(db::Connection& conn, const query_builder::TableConfig& tables);

}  // namespace tavrin::query_builder::pauses
