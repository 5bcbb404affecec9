// Statements of the rate-limit window counters: rows of the semaphores table
// keyed "rate:{class}/{bucket}:{window}", counting the jobs admitted in one
// fixed window. Window arithmetic uses the database's clock.
#pragma once

#include <cstdint>
#include <string>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::rate_counters {

// The database's time in whole seconds since the Unix epoch.
std::int64_t server_epoch_seconds(db::Connection& conn);

// Creates the window's counter with value 1 (expiring at `expires_at`) or adds
// 1 to it; updated_at is `now` either way.
void upsert_increment(db::Connection& conn, const TableConfig& tables, const std::string& key,
                      db::Timestamp expires_at, db::Timestamp now);

struct TwoCounts {
  std::int32_t current = 0;
  std::int32_t previous = 0;
};
// The counters of two windows; a missing row counts 0.
TwoCounts fetch_two_counts(db::Connection& conn, const TableConfig& tables, const std::string& current_key,
                           const std::string& previous_key);

// Takes 1 off the window's counter.
void decrement(db::Connection& conn, const TableConfig& tables, const std::string& key);

}  // namespace tavrin::query_builder::rate_counters
