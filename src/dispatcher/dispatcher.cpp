/*
 * Runs the dispatcher's life. start spawns a coroutine that holds a shared pointer to the
 * dispatcher. run retries registering the process row, hands the periodic steps to a RoleLoop, and
 * deletes the row once the loop returns on shutdown. Each step takes its own pooled connection and
 * logs the failures it catches. promote_once sends wake-ups only after the promotion has
 * committed.
 */
#include "dispatcher/dispatcher.hpp"

#include <utility>

#include "db/transaction.hpp"
#include "dispatcher/concurrency_maintenance.hpp"
#include "dispatcher/promotion.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "notify/sender.hpp"
#include "process/metadata.hpp"
#include "runtime/role_loop.hpp"

namespace tavrin::dispatcher {
namespace {

namespace asio = boost::asio;

constexpr const char* kDispatcherTarget = "tavrin::dispatcher";

// A connection for a step, or none after logging `what` failed.
std::optional<db::PooledConnection> connection_for(const context::AppContext& ctx, const char* what) {
  try {
    return ctx.acquire();
  } catch (const TavrinError& e) {
    TAVRIN_LOG_WARN(kDispatcherTarget, "Failed to get DB for {}: {}", what, e.what());
    return std::nullopt;
  }
}

}  // namespace

// ctx_ is declared before config_, so the moved pointer is already in place when from_context
// reads *ctx_.
Dispatcher::Dispatcher(std::shared_ptr<context::AppContext> ctx)
    : ctx_(std::move(ctx)), config_(DispatcherConfig::from_context(*ctx_)) {}

runtime::TaskHandle Dispatcher::start(runtime::Runtime& runtime, std::shared_ptr<runtime::Clock> clock) {
  // self and clock are coroutine parameters, which live in the coroutine's frame. Lambda captures
  // would not, because the lambda object is destroyed once it has made the awaitable. self keeps
  // the Dispatcher alive until the loop ends.
  return runtime.spawn([](std::shared_ptr<Dispatcher> self, std::shared_ptr<runtime::Clock> clock)
                           -> asio::awaitable<void> { co_await self->run(std::move(clock)); }(shared_from_this(),
                                                                                                 std::move(clock)));
}

asio::awaitable<void> Dispatcher::run(std::shared_ptr<runtime::Clock> clock) {
  // Without a row nothing else starts; a failed start is tried again until the shutdown.
  if (!co_await start_.until_started(*clock, ctx_->shutdown_token, [this] { return start_once(); })) co_return;
  runtime::RoleLoop loop("Dispatcher", std::move(clock), ctx_->shutdown_token);
  loop.every("heartbeat_once", config_.heartbeat_interval, [this] { heartbeat_once(); });
  // The parent check runs only when a non-zero parent pid was recorded.
  if (ctx_->parent_pid.load(std::memory_order_relaxed) != 0)
    loop.every("parent_check_once", DispatcherConfig::parent_check_interval, [this] { parent_check_once(); });
  if (config_.concurrency_maintenance)
    loop.every("maintain_once", config_.maintenance_interval, [this] { maintain_once(); });
  loop.every("promote_once", config_.polling_interval, [this] { promote_once(); });
  co_await loop.run();
  TAVRIN_LOG_INFO(kDispatcherTarget, "Stopped");
  // This runs only after the loop has returned, so no step is running while the row is deleted.
  deregister_once();
}

bool Dispatcher::start_once() {
  return start_.attempt([this] {
    auto conn = ctx_->acquire();
    const auto row = row_.start(*conn, *ctx_);
    TAVRIN_LOG_INFO(kDispatcherTarget, ">> Process started: {}", row.debug_text());
  });
}

void Dispatcher::heartbeat_once() {
  auto conn = connection_for(*ctx_, "heartbeat");
  if (!conn) return;
  // A row whose heartbeats fail goes stale and is the supervisor's to prune.
  try {
    row_.heartbeat(**conn, *ctx_, process::role_metadata());
  } catch (const TavrinError& e) {
    TAVRIN_LOG_WARN(kDispatcherTarget, "Dispatcher heartbeat failed: {}", e.what());
  }
}

void Dispatcher::parent_check_once() { process::parent_check_once(*ctx_); }

std::set<std::string> Dispatcher::promote_once() {
  std::shared_ptr<db::Pool> pool;
  try {
    pool = ctx_->get_db();
  } catch (const db::DbError& e) {
    TAVRIN_LOG_WARN(kDispatcherTarget, "Failed to get DB for polling: {}", TavrinError::database(e).what());
    return {};
  }
  std::set<std::string> queues;
  {
    // The span covers only the transaction: `entered` ends with the block, before the
    // notifications are sent.
    auto span = TAVRIN_SPAN(Info, "tavrin::dispatcher", "polling", ("component", "dispatcher"));
    auto entered = span.enter();
    try {
      // Two dispatchers may deadlock on MySQL's gap locks; the loser starts over at once.
      queues = db::run_transaction(
          *pool,
          [&](db::Connection& tx) { return dispatch_scheduled_jobs(tx, *ctx_, config_.batch_size, db::now_utc()); },
          {.retry = &db::retry_deadlocks()});
    } catch (const FetchFailed&) {
      return {};  // logged where it happened
    } catch (const std::exception& e) {
      TAVRIN_LOG_WARN(kDispatcherTarget, "Failed to promote scheduled jobs: {}", e.what());
      return {};
    }
  }
  // With nothing promoted there is no worker to wake, so no connection is taken.
  if (queues.empty()) return queues;
  auto conn = connection_for(*ctx_, "polling");
  // The promotion has committed either way, so the queues are returned even when no wake-up could
  // be sent.
  if (!conn) return queues;
  for (const auto& queue : queues) {
    // A failed NOTIFY for one queue is logged, and the remaining queues are still notified on the
    // same connection.
    try {
      notify::notify_queue(*ctx_, **conn, queue);
    } catch (const TavrinError& e) {
      TAVRIN_LOG_WARN(kDispatcherTarget, "Failed to send NOTIFY for queue {}: {}", queue, e.what());
    }
  }
  return queues;
}

void Dispatcher::maintain_once() {
  auto conn = connection_for(*ctx_, "concurrency maintenance");
  if (!conn) return;
  // batch_size also bounds how many expired keys one maintenance pass handles.
  run_concurrency_maintenance(*ctx_, **conn, config_.batch_size, db::now_utc());
}

void Dispatcher::deregister_once() {
  auto conn = connection_for(*ctx_, "deregistration");
  if (!conn) return;
  try {
    row_.stop(**conn, *ctx_);
  } catch (const TavrinError& e) {
    // The row goes stale and the supervisor's pruning removes it.
    TAVRIN_LOG_ERROR(kDispatcherTarget, "Failed to delete the dispatcher's process row: {}", e.what());
  }
}

}  // namespace tavrin::dispatcher
