// Statements of the operator's pause controls over the pauses table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "entities/tavrin_pauses.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::admin_pauses {

std::optional<entities::tavrin_pauses::Model> find_by_queue_name(db::Connection& conn, const TableConfig& tables,
                                                                 const std::string& queue_name);

// Return the number of pause rows deleted.
std::uint64_t delete_by_queue_name(db::Connection& conn, const TableConfig& tables, const std::string& queue_name);
std::uint64_t delete_all(db::Connection& conn, const TableConfig& tables);

}  // namespace tavrin::query_builder::admin_pauses
