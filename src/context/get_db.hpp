// How a context without a shared pool connects: up to three attempts, with
// pauses of 100 ms and 200 ms between them, every database error retried alike.
#pragma once

#include <functional>
#include <memory>

#include "db/pool.hpp"

namespace tavrin::context {

inline constexpr int kGetDbAttempts = 3;

// Runs `open_pool` until it returns or has thrown db::DbError three times;
// logs a WARN per retry and an ERROR when giving up, then throws the last error.
std::shared_ptr<db::Pool> open_own_pool_with_retries(const std::function<std::shared_ptr<db::Pool>()>& open_pool);

}  // namespace tavrin::context
