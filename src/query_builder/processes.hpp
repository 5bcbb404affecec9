// Statements of the processes table: the registry of running role processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "entities/tavrin_processes.hpp"

namespace tavrin::query_builder::processes {

using Model = entities::tavrin_processes::Model;

// Registers a process with created_at = last_heartbeat_at = `now` and no supervisor.
std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, const std::string& kind,
                    std::int32_t pid, const std::optional<std::string>& hostname,
                    const std::optional<std::string>& metadata, const std::string& name, db::Timestamp now);

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id);

// Every process row, of any kind and however old its heartbeat.
std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables);

// Sets last_heartbeat_at to `now` and, when given, replaces the metadata;
// absent metadata keeps the stored one. 0 means the process row is gone.
std::uint64_t update_heartbeat_with_metadata(db::Connection& conn, const query_builder::TableConfig& tables,
                                             std::int64_t id, const std::optional<std::string>& metadata,
                                             db::Timestamp now);

}  // namespace tavrin::query_builder::processes
