// The memory check of the worker loop: quiet mode once an excess is
// confirmed, then an exit with status 75 once drained or timed out.
#include <unistd.h>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/claimed_executions.hpp"
#include "utils/duration_text.hpp"
#include "process/host.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

constexpr int kRecycleExitStatus = 75;

[[noreturn]] void exit_for_recycle() {
  // No static destructor may race the runtime's threads.
  logging::flush();
  ::_exit(kRecycleExitStatus);
}

Duration as_duration(LoopDuration value) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(value).count();
  return Duration{static_cast<std::uint64_t>(nanos / 1'000'000'000), static_cast<std::uint32_t>(nanos % 1'000'000'000)};
}

}  // namespace

boost::asio::awaitable<void> Worker::memory_once(const MemoryConfig& config, MemoryWatch& watch) {
  if (memory_recycle_.requested()) {
    if (!memory_recycle_may_exit(config)) co_return;
    TAVRIN_LOG_INFO("tavrin::worker", "Worker memory recycle drained or timed out; exiting with planned recycle status");
    try {
      co_await shutdown_worker_process(LoopDuration::zero());
    } catch (const std::exception& e) {
      // The loops are stopped by now: a process that stayed would do nothing.
      TAVRIN_LOG_ERROR("tavrin::worker", "Worker memory recycle drain failed: {}; exiting anyway", e.what());
    }
    exit_for_recycle();
  }
  const std::optional<std::uint64_t> rss = process::resident_set_bytes();
  if (rss) memory_recycle_.record_rss(*rss);
  if (watch.observe(rss) != MemoryWatch::Reading::Confirmed) co_return;
  if (memory_recycle_.request(*rss))
    TAVRIN_LOG_WARN("tavrin::worker",
                    "Worker RSS {} MiB exceeded configured limit {} MiB for {} consecutive check(s); entering quiet "
                    "mode for planned recycle",
                    mib(*rss), mib(config.limit_bytes), watch.over_limit_count());
  if (!ctx_->quiet_token.is_cancelled()) ctx_->quiet_token.cancel();
  quiet_handled_ = true;
  heartbeat_logged("Failed to flush memory recycle heartbeat");
}

bool Worker::memory_recycle_may_exit(const MemoryConfig& config) {
  const auto elapsed = memory_recycle_.elapsed();
  if (ctx_->quiet_token.is_cancelled() && elapsed && *elapsed >= config.graceful_timeout) {
    TAVRIN_LOG_WARN("tavrin::worker", "Worker memory recycle graceful timeout {} reached; exiting planned recycle",
                    duration_text(as_duration(config.graceful_timeout)));
    return true;
  }
  if (claim_in_progress_.load() || ctx_->ledger_has_active()) return false;
  const std::optional<std::int64_t> own = process_id();
  if (!own) return false;
  try {
    auto conn = ctx_->acquire();
    return query_builder::claimed_executions::count_by_process_id(*conn, ctx_->table_config, *own) == 0;
  } catch (const std::exception&) {
    return false;  // not drained as far as we can tell; the next tick asks again
  }
}

}  // namespace tavrin::worker
