/*
 * Deletes finished jobs older than a retention in bounded batches, on one connection taken per
 * run, pausing between batches and stopping at an empty batch or at shutdown. threshold_for turns
 * the retention into a cutoff timestamp that every batch of the run shares. run_cleanup_loop
 * drives one such run on each period through a RoleLoop and logs a TavrinError instead of letting
 * it end the loop.
 */
#include "worker/clear_finished_jobs.hpp"

#include <chrono>
#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/finished_jobs.hpp"
#include "runtime/role_loop.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::worker {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Retentions above this many seconds are refused before any conversion, so the seconds times 1000
// still fit an int64.
constexpr std::uint64_t kMaxRetentionSecs = std::numeric_limits<std::int64_t>::max() / 1000;

// Now minus the retention; a retention reaching before the epoch keeps everything.
db::Timestamp threshold_for(Duration retention) {
  if (retention.secs > kMaxRetentionSecs)
    throw TavrinError::generic(
        fmt::format("Invalid clear_finished_jobs_after duration: {}s is out of range", retention.secs));
  const db::Timestamp now = db::now_utc();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Example: with about 1.7e9 s since the epoch, a retention of 2e9 s yields the epoch itself as
  // the cutoff. A retention below the seconds since the epoch also keeps the microsecond
  // conversion below in range.
  if (retention.secs >= static_cast<std::uint64_t>(since_epoch)) return db::Timestamp{};
  return now - std::chrono::duration_cast<std::chrono::microseconds>(retention.to_chrono());
}

}  // namespace

boost::asio::awaitable<std::uint64_t> clear_finished_jobs(const context::AppContext& ctx,
                                                          const CleanupConfig& config, runtime::Clock& clock,
                                                          runtime::CancellationToken shutdown) {
  auto conn = ctx.acquire();
  // Computed once, so a long run does not move its cutoff forward between batches.
  const db::Timestamp threshold = threshold_for(config.retention);
  // batch_size is unsigned; clamping to INT64_MAX keeps the cast from turning a huge value
  // negative.
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(config.batch_size, INT64_MAX));
  std::uint64_t total = 0;
  for (;;) {
    if (shutdown.is_cancelled()) {
      TAVRIN_LOG_DEBUG("tavrin::worker", "Clear finished jobs interrupted by shutdown");
      break;
    }
    std::uint64_t deleted = 0;
    try {
      deleted = query_builder::finished_jobs::delete_batch(*conn, ctx.table_config, threshold, limit);
    } catch (const db::DbError& e) {
      throw TavrinError::database(e);
    }
    total += deleted;
    // Only an empty batch ends the run, so a partial last batch costs one more pause and one more
    // empty delete.
    if (deleted == 0) break;
    TAVRIN_LOG_DEBUG("tavrin::worker", "Cleared {} finished job(s) (total: {})", deleted, total);
    // Shutdown cuts the pause short; the check at the top of the loop then ends the run.
    co_await (clock.sleep_for(config.pause) || shutdown.wait());
  }
  if (total > 0)
    TAVRIN_LOG_INFO("tavrin::worker", "Cleared {} finished job(s) older than {}", total,
                    duration_text(config.retention));
  co_return total;
}

boost::asio::awaitable<void> run_cleanup_loop(std::shared_ptr<const context::AppContext> ctx, CleanupConfig config,
                                              std::shared_ptr<runtime::Clock> clock,
                                              runtime::CancellationToken shutdown) {
  runtime::RoleLoop loop("Worker", clock, shutdown);
  // The lambda captures ctx, config, clock and shutdown by reference; they are this coroutine's
  // parameters and live until loop.run() returns.
  loop.every_async("clear_finished_jobs", config.period, [&]() -> boost::asio::awaitable<void> {
    try {
      co_await clear_finished_jobs(*ctx, config, *clock, shutdown);
    } catch (const TavrinError& e) {
      TAVRIN_LOG_WARN("tavrin::worker", "Failed to clear finished jobs: {}", e.what());
    }
  });
  co_await loop.run();
}

}  // namespace tavrin::worker
