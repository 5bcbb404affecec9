// One attempt to take a unit of a rate-limit bucket's sliding window, which
// is approximated by the counters of the current and the previous fixed
// window: estimate = current (with this attempt) + (1 - elapsed / W) * previous.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::semaphore {

// "rate:{class}/{bucket}:{window index}".
std::string rate_counter_key(std::string_view class_name, std::string_view bucket, std::int64_t window);

struct RateAttempt {
  std::string class_name;
  std::string bucket;
  std::int64_t window_secs = 1;  // at least 1
  std::int32_t max_per_window = 1;
  std::int64_t job_id = 0;
};

// In the caller's transaction, at the database time `now_secs`: none when the
// attempt was admitted (the current window counts it), else the time the job
// may try again (the counters are left as they were). Throws db::DbError,
// custom ones reading "rate-limit: ..." for times the calendar cannot hold.
std::optional<db::Timestamp> try_consume_rate_token(db::Connection& conn, const query_builder::TableConfig& tables,
                                                    const RateAttempt& attempt, std::int64_t now_secs);

}  // namespace tavrin::semaphore
