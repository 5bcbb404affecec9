// The concurrency rule of a registered job class, for a job that is routed
// again after its enqueue (a retried failed job, a promoted scheduled job).
#pragma once

#include <string_view>

#include "context/app_context.hpp"
#include "core/route_job.hpp"

namespace tavrin::core {

// The class's limit (1 without one), conflict policy and duration, which both
// keeps the key's slot row and holds a blocked job; without a duration the
// slot row keeps the semaphore's default and a blocked job waits the
// settings' concurrency period. A class not registered in this process
// counts as limit 1, no duration, Block.
ConcurrencyRule class_rule(const context::AppContext& ctx, std::string_view class_name);

}  // namespace tavrin::core
