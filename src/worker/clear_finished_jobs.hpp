// The clean-up of old finished jobs: batches of deletes with a pause between
// them, so no statement holds the jobs table for long. It runs apart from the
// worker's main loop, so a long backlog never delays a heartbeat or a claim.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "context/app_context.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"
#include "worker/loop_config.hpp"

namespace tavrin::worker {

// One run: deletes the jobs finished before now minus the retention, batch by
// batch, until a batch finds nothing or the shutdown token is cancelled.
// Returns how many rows it deleted. Throws TavrinError (no connection, a
// retention out of range, a failed statement; earlier batches stay deleted).
boost::asio::awaitable<std::uint64_t> clear_finished_jobs(const context::AppContext& ctx,
                                                          const CleanupConfig& config, runtime::Clock& clock,
                                                          runtime::CancellationToken shutdown);

// A run on each tick of the clean-up period, the first at once, until the
// shutdown token is cancelled. A failed run is logged; the next tick tries again.
boost::asio::awaitable<void> run_cleanup_loop(std::shared_ptr<const context::AppContext> ctx, CleanupConfig config,
                                              std::shared_ptr<runtime::Clock> clock,
                                              runtime::CancellationToken shutdown);

}  // namespace tavrin::worker
