// Statements of the concurrency maintenance: expired semaphores and the keys
// of blocked jobs whose block has run out.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder {

namespace semaphores {

// Deletes the semaphores whose expires_at is before `now`; the number deleted.
std::uint64_t delete_expired(db::Connection& conn, const query_builder::TableConfig& tables, db::Timestamp now);

// The free slots of each key that has a semaphore row, chunk by chunk.
std::map<std::string, std::int32_t> find_values_by_keys(db::Connection& conn, const query_builder::TableConfig& tables,
                                                        std::span<const std::string> keys);

}  // namespace semaphores

namespace blocked_executions {

// Up to `limit` distinct keys, ascending, with a blocked row whose expires_at
// is before `now`.
std::vector<std::string> find_expired_keys(db::Connection& conn, const query_builder::TableConfig& tables,
                                           std::uint64_t limit, db::Timestamp now);

}  // namespace blocked_executions

}  // namespace tavrin::query_builder
