// The fork protocol of the client core: what a forked child keeps of a core
// it inherited and what it renews, all in renew_after_fork().
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "client/client.hpp"
#include "context/connect_options.hpp"
#include "error/error.hpp"

namespace tavrin::client {
namespace {

// True the first time `lock_holder` is named in this process. A child renews
// an inherited lock once, before any thread of its own can hold it: renewing
// it later could let two threads in at once.
bool first_time_in_this_process(const void* lock_holder) {
  static pid_t process = 0;
  static std::set<const void*>* renewed = nullptr;
  if (process != ::getpid()) {
    renewed = new std::set<const void*>;  // the parent's set is left behind like the rest of its state
    process = ::getpid();
  }
  return renewed->insert(lock_holder).second;
}

// One attempt, no ping: the child is expected to reach the database its parent reached.
std::shared_ptr<db::Pool> reconnect(const context::ConnectOptions& options,
                                    std::shared_ptr<runtime::Runtime>& runtime) {
  try {
    return context::ConnectSteps::live().open_pool(options);
  } catch (const db::DbError& error) {
    runtime.reset();
    throw TavrinError::connection_failed(fmt::format("Database reconnect after fork failed: {}", error.what()));
  }
}

}  // namespace

// In a child that inherited the core:
// - kept: the URL, the queue-file environment, the handler lists, the
//   worker's handlers, and the context's configuration and registries (shared
//   with the new context);
// - renewed once per process, before any thread of the child can hold them:
//   the lock of the parts and the locks of the registries (the log output and
//   the notify throttle renew themselves in every child);
// - abandoned, never joined, closed or freed: the inherited runtimes, pool,
//   tokens, task handles, dashboard router and parts;
// - new: runtime, pool, context (tokens, idle slot, ledger, process state),
//   engine and roles, owner pid; the queue is no longer bound.
// In the process that built the core, the same renewal starts afresh: the
// task handles are dropped, not awaited, and the previous parts are released
// but for the dashboard's sockets' threads, which serve on.
void Client::renew_after_fork() {
  const bool forked = inherited();
  if (forked) {
    if (first_time_in_this_process(this)) {
      static_cast<void>(parts_mutex_.release());
      parts_mutex_ = std::make_unique<std::mutex>();
    }
    const ClientParts& abandoned = parts_;
    if (first_time_in_this_process(abandoned.ctx->runnables.get())) abandoned.ctx->renew_registry_locks_after_fork();
    if (abandoned.ctx->shared_connection) abandoned.ctx->shared_connection->abandon();
    if (abandoned.ctx->dashboard_connections) abandoned.ctx->dashboard_connections->abandon();
    if (abandoned.ctx->health_connection) abandoned.ctx->health_connection->abandon();
    abandoned.runtime->abandon_after_fork();
    if (abandoned.dashboard_io) abandoned.dashboard_io->abandon_after_fork();
    abandoned.ctx->shutdown_token.abandon_after_fork();
    abandoned.ctx->force_quit_token.abandon_after_fork();
    abandoned.ctx->quiet_token.abandon_after_fork();
    tasks_.abandon_after_fork();
    dashboard_router_slot_.abandon_after_fork();
  } else {
    // Their tasks run on until the previous runtime stops.
    static_cast<void>(tasks_.take_all());
    dashboard_router_slot_.reset();
  }

  const ClientParts current = parts();
  std::shared_ptr<runtime::Runtime> runtime = build_runtime("Failed to build runtime in forked child");
  std::shared_ptr<db::Pool> pool = reconnect(current.ctx->connect_options, runtime);
  std::shared_ptr<context::AppContext> ctx = current.ctx->fork_clone(std::move(pool), runtime);
  ClientParts previous =
      install(std::move(runtime), std::move(ctx), ::getpid(), forked ? nullptr : current.dashboard_io);
  queue_bound_.store(false);
  if (forked) static_cast<void>(new ClientParts(std::move(previous)));
}

}  // namespace tavrin::client
