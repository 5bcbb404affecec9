// Removing and counting finished jobs older than a threshold. The clean-up
// deletes in batches, each a statement that commits by itself, with a pause
// after every batch that deleted something, so a large backlog goes in many
// short statements. Each function throws TavrinError (Generic) with the
// call's message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "context/app_context.hpp"
#include "db/value.hpp"

namespace tavrin::admin {

inline constexpr std::chrono::milliseconds kCleanupPause{300};

// Deletes until a batch deletes nothing; returns the total. `pause` waits
// between batches (a test records it instead). A batch size beyond the
// signed 64-bit range is capped there.
std::uint64_t clear_finished_jobs(const context::AppContext& ctx, std::uint64_t batch_size, db::Timestamp threshold,
                                  const std::function<void(std::chrono::milliseconds)>& pause);
std::uint64_t count_clearable_jobs(const context::AppContext& ctx, db::Timestamp threshold);

}  // namespace tavrin::admin
