// The worker's main loop: start-up, the select over its timers and wake-ups,
// and the heartbeat task beside it.
#include <unistd.h>

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "runtime/ticker.hpp"
#include "worker/clear_finished_jobs.hpp"
#include "worker/notify_intake.hpp"
#include "worker/python_calls.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// What the loop waits on when nothing is due: a wake-up only, consuming
// nothing a later turn needs, except the idle permit (a hint: a lost one costs
// at most a polling interval). No conditional operator inside a co_await
// expression: GCC 12 destroys its temporaries twice.
boost::asio::awaitable<void> quiet_unless_handled(bool handled, runtime::CancellationToken quiet,
                                                  runtime::CancellationToken never) {
  co_await (handled ? never : quiet).wait();
}

boost::asio::awaitable<void> readable(notify::PayloadChannel* channel, runtime::CancellationToken never) {
  if (channel)
    co_await channel->readable();
  else
    co_await never.wait();
}

boost::asio::awaitable<void> heartbeat_loop(std::shared_ptr<Worker> worker, LoopDuration period) {
  runtime::Ticker ticker(worker->clock(), period);
  const runtime::CancellationToken shutdown = worker->context()->shutdown_token;
  for (;;) {
    if ((co_await (ticker.tick() || shutdown.wait())).index() == 1) co_return;
    worker->heartbeat_logged("Failed to flush heartbeat");
  }
}

}  // namespace

runtime::TaskHandle Worker::start(runtime::Runtime& runtime) {
  return runtime.spawn([](std::shared_ptr<Worker> self, runtime::Runtime& runtime) -> boost::asio::awaitable<void> {
    try {
      co_await self->run_main_loop(runtime);
    } catch (const std::exception& e) {
      TAVRIN_LOG_ERROR("tavrin::worker", "Worker main loop ended with an error: {}", e.what());
      self->ctx_->shutdown_token.cancel();
    }
  }(shared_from_this(), runtime));
}

boost::asio::awaitable<void> Worker::run_main_loop(runtime::Runtime& runtime) {
  const LoopConfig config = LoopConfig::from_context(*ctx_);
  const runtime::CancellationToken shutdown = ctx_->shutdown_token;
  const runtime::CancellationToken quiet = ctx_->quiet_token;
  const runtime::CancellationToken never;
  const bool parent_check = ctx_->parent_pid.load(std::memory_order_relaxed) != 0;

  tid_ = python_thread_label();
  // Start-up: without a row nothing else starts.
  const process::ProcessModel row = register_process();
  TAVRIN_LOG_INFO("tavrin::worker", ">> Process started: {}", row.debug_text());
  try {
    const std::uint64_t failed = fail_orphaned_executions();
    if (failed > 0) TAVRIN_LOG_INFO("tavrin::worker", "Cleaned up {} orphaned job(s) at startup", failed);
  } catch (const std::exception& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "Failed to clean up orphaned executions at startup: {}", e.what());
  }
  std::optional<notify::PayloadReceiver> notifications = setup_notify_listener(ctx_);
  call_worker_handlers(start_handlers_.snapshot(), HandlerEvent::Start);

  runtime.spawn(heartbeat_loop(shared_from_this(), config.heartbeat_interval));
  if (config.cleanup) runtime.spawn(run_cleanup_loop(ctx_, *config.cleanup, clock_, shutdown));

  runtime::Ticker polling(clock_, config.polling_interval);
  runtime::Ticker maintenance(clock_, config.maintenance_interval);
  // The ticker of a branch that is off is never looked at.
  runtime::Ticker memory(clock_, config.memory ? config.memory->period : config.polling_interval);
  runtime::Ticker parent(clock_, config.parent_check_interval);
  std::optional<MemoryWatch> memory_watch;
  if (config.memory) memory_watch.emplace(*config.memory);

  // Each turn serves the first source that is ready, in this order, and only
  // waits when none is: a source is consumed only where it is acted on.
  for (;;) {
    if (shutdown.is_cancelled()) {
      TAVRIN_LOG_INFO("tavrin::worker", "Graceful shutdown, stop polling");
      co_await shutdown_worker_process(config.drain_budget);
      co_return;
    }
    if (!quiet_handled_ && quiet.is_cancelled()) {
      TAVRIN_LOG_INFO("tavrin::worker", "Quiet mode active, flushing heartbeat to surface state");
      quiet_handled_ = true;
      heartbeat_logged("Failed to flush quiet heartbeat");
      continue;
    }
    if (config.memory && memory.due()) {
      memory.take();
      co_await memory_once(*config.memory, *memory_watch);
      continue;
    }
    if (maintenance.due()) {
      maintenance.take();
      maintenance_once();
      continue;
    }
    if (parent_check && parent.due()) {
      parent.take();
      parent_check_once();
      continue;
    }
    if (notifications && !notifications->channel().is_open()) notifications.reset();  // polling from now on
    if (notifications) {
      if (std::optional<std::string> payload = notifications->channel().try_receive()) {
        handle_notification(*payload, notifications->channel());
        continue;
      }
    }
    if (idle_notify_.try_take()) {
      claim_when_idle();
      continue;
    }
    if (polling.due()) {
      polling.take();
      process_available_jobs("POLLING");
      continue;
    }

    runtime::Clock::time_point next = polling.next_due();
    next = std::min(next, maintenance.next_due());
    if (config.memory) next = std::min(next, memory.next_due());
    if (parent_check) next = std::min(next, parent.next_due());
    const auto woken = co_await (clock_->sleep_for(next - clock_->now()) || shutdown.wait() ||
                                 quiet_unless_handled(quiet_handled_, quiet, never) ||
                                 readable(notifications ? &notifications->channel() : nullptr, never) ||
                                 idle_notify_.wait());
    if (woken.index() == 4) claim_when_idle();  // its permit is taken
  }
}

void Worker::handle_notification(const std::string& payload, notify::PayloadChannel& channel) {
  if (!should_handle_notify(ctx_->worker_queues, payload)) {
    TAVRIN_LOG_TRACE("tavrin::worker", "Ignoring NOTIFY for queue not in worker config");
    return;
  }
  const std::size_t consumed = 1 + drain_pending_notifies(channel);
  {
    const auto span = TAVRIN_SPAN(Info, "tavrin::worker", "listener", ("consumed", consumed));
    const auto entered = span.enter();
    TAVRIN_LOG_DEBUG("tavrin::worker", "Processing jobs immediately (batched {} notifications)", consumed);
  }
  process_available_jobs("NOTIFY");
}

void Worker::claim_when_idle() {
  TAVRIN_LOG_TRACE("tavrin::worker", "Worker thread idle, checking for new jobs");
  process_available_jobs("IDLE");
}

bool Worker::parent_check_once() {
  const std::uint32_t recorded = ctx_->parent_pid.load(std::memory_order_relaxed);
  if (recorded == 0 || recorded == static_cast<std::uint32_t>(::getppid())) return false;
  TAVRIN_LOG_WARN("tavrin::worker", "Supervisor went away (ppid changed), initiating graceful shutdown");
  ctx_->shutdown_token.cancel();
  return true;
}

}  // namespace tavrin::worker
