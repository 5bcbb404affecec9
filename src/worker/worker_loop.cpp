// The worker's main loop: start-up, the table of its timers and wake-ups,
// and the heartbeat task beside it.
#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "process/process_row.hpp"
#include "runtime/role_loop.hpp"
#include "worker/clear_finished_jobs.hpp"
#include "worker/notify_intake.hpp"
#include "worker/python_calls.hpp"
#include "worker/worker.hpp"

namespace tavrin::worker {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// What the loop waits on when nothing is due: a wake-up only, consuming
// nothing a later turn needs. No conditional operator inside a co_await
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

// Waits for the idle wake-up; the permit it takes is kept in `woken` for the
// turn that acts on it.
boost::asio::awaitable<void> take_idle_wake(runtime::Notify idle, bool& woken) {
  co_await idle.wait();
  woken = true;
}

}  // namespace

runtime::TaskHandle Worker::start(runtime::Runtime& runtime) {
  loop_started_.store(true);
  return runtime.spawn([](std::shared_ptr<Worker> self, runtime::Runtime& runtime) -> boost::asio::awaitable<void> {
    try {
      co_await self->run_main_loop(runtime);
    } catch (const std::exception& e) {
      TAVRIN_LOG_ERROR("tavrin::worker", "Worker main loop ended with an error: {}", e.what());
      self->ctx_->shutdown_token.cancel();
    }
  }(shared_from_this(), runtime));
}

bool Worker::start_once() {
  const bool started = start_.attempt([this] {
    const process::ProcessModel row = register_process();
    TAVRIN_LOG_INFO("tavrin::worker", ">> Process started: {}", row.debug_text());
  });
  if (!started) return false;
  try {
    const std::uint64_t failed = fail_orphaned_executions();
    if (failed > 0) TAVRIN_LOG_INFO("tavrin::worker", "Cleaned up {} orphaned job(s) at startup", failed);
  } catch (const std::exception& e) {
    TAVRIN_LOG_WARN("tavrin::worker", "Failed to clean up orphaned executions at startup: {}", e.what());
  }
  return true;
}

boost::asio::awaitable<bool> Worker::start_with_backoff() {
  co_return co_await start_.until_started(*clock_, ctx_->shutdown_token, [this] { return start_once(); });
}

boost::asio::awaitable<void> Worker::run_main_loop(runtime::Runtime& runtime) {
  const runtime::CancellationToken shutdown = ctx_->shutdown_token;
  const runtime::CancellationToken quiet = ctx_->quiet_token;
  const runtime::CancellationToken never;

  tid_ = python_thread_label();
  // Without a row nothing else starts; a failed start is tried again until the shutdown.
  if (!co_await start_with_backoff()) co_return;
  std::optional<notify::PayloadReceiver> notifications = setup_notify_listener(ctx_);
  call_worker_handlers(start_handlers_.snapshot(), HandlerEvent::Start);

  // The heartbeat and the clean-up run beside the loop, so no step of it can delay them.
  std::vector<runtime::TaskHandle> beside{runtime.spawn(run_heartbeat_loop(shared_from_this()))};
  if (config_.cleanup) beside.push_back(runtime.spawn(run_cleanup_loop(ctx_, *config_.cleanup, clock_, shutdown)));

  std::optional<MemoryWatch> memory_watch;
  if (config_.memory) memory_watch.emplace(*config_.memory);
  std::optional<std::string> payload;
  bool idle_woken = false;

  // Each turn serves the first entry that has work, in this order: a source
  // is consumed only where it is acted on.
  runtime::RoleLoop loop("Worker", clock_, shutdown);
  loop.when(
      "quiet_once", [&] { return !quiet_handled_ && quiet.is_cancelled(); },
      [&] { return quiet_unless_handled(quiet_handled_, quiet, never); }, [this] { quiet_once(); });
  if (config_.memory) {
    loop.every_async("memory_once", config_.memory->period,
                     [&]() { return memory_once(*config_.memory, *memory_watch); });
  }
  loop.every("maintenance_once", config_.maintenance_interval, [this] { maintenance_once(); });
  if (ctx_->parent_pid.load(std::memory_order_relaxed) != 0)
    loop.every("parent_check_once", config_.parent_check_interval, [this] { parent_check_once(); });
  loop.when(
      "handle_notification",
      [&] {
        if (notifications && !notifications->channel().is_open()) notifications.reset();  // polling from now on
        if (notifications) payload = notifications->channel().try_receive();
        return payload.has_value();
      },
      [&] { return readable(notifications ? &notifications->channel() : nullptr, never); },
      [&] { handle_notification(*std::exchange(payload, std::nullopt), notifications->channel()); });
  loop.when(
      "claim_when_idle", [&] { return std::exchange(idle_woken, false) || idle_notify_.try_take(); },
      [&] { return take_idle_wake(idle_notify_, idle_woken); }, [this] { claim_when_idle(); });
  loop.every("process_available_jobs", config_.polling_interval, [this] { process_available_jobs("POLLING"); });
  co_await loop.run();

  TAVRIN_LOG_INFO("tavrin::worker", "Graceful shutdown, stop polling");
  co_await shutdown_worker_process(config_.drain_budget);
  // They end on the same token: once the worker's task has ended none of
  // its coroutines is left on the runtime, holding the context.
  for (const runtime::TaskHandle& task : beside) co_await task.finished_wait();
}

boost::asio::awaitable<void> Worker::run_heartbeat_loop(std::shared_ptr<Worker> self) {
  runtime::RoleLoop loop("Worker", self->clock_, self->ctx_->shutdown_token);
  loop.every("heartbeat_once", self->config_.heartbeat_interval,
             [&self] { self->heartbeat_logged("Failed to flush heartbeat"); });
  co_await loop.run();
}

void Worker::quiet_once() {
  TAVRIN_LOG_INFO("tavrin::worker", "Quiet mode active, flushing heartbeat to surface state");
  quiet_handled_ = true;
  heartbeat_logged("Failed to flush quiet heartbeat");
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

bool Worker::parent_check_once() { return process::parent_check_once(*ctx_); }

}  // namespace tavrin::worker
