// Statements of the semaphores table: one row per concurrency key counting its
// free slots. Each step is one conditional statement, so the database decides
// every race and no lock is taken in the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "query_builder/table_config.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"

namespace tavrin::query_builder::semaphores {

// value - 1 where the key's value is above 0; true when a slot was taken.
bool take_slot(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
               db::Timestamp expires_at, db::Timestamp now);

// value + 1 where the key's value is below `limit`; true when a slot was returned.
bool return_slot(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key, std::int32_t limit,
                 db::Timestamp expires_at, db::Timestamp now);

// A new row for the key with `value` free slots, unless the key has one
// already (left as it is); true when the row was created.
bool insert_if_absent(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                      std::int64_t value, db::Timestamp expires_at, db::Timestamp now);

// Moves the key's expiry; false when the key has no row.
bool refresh_expiry(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                    db::Timestamp expires_at, db::Timestamp now);

// The key's free slots, its row locked until the caller's transaction ends
// (PostgreSQL and MySQL); none when the key has no row.
std::optional<std::int64_t> find_value_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                                  std::string_view key);

// value - `count` on the key's row, moving its expiry; the caller has checked
// under the row lock that `count` slots are free.
void take_slots(db::Connection& conn, const query_builder::TableConfig& tables, std::string_view key,
                std::int64_t count, db::Timestamp expires_at, db::Timestamp now);

}  // namespace tavrin::query_builder::semaphores
