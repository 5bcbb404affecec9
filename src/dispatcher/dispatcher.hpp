// The dispatcher role of a client: promotes due scheduled jobs to ready,
// wakes the workers of the queues that got work and runs the concurrency
// maintenance. Several dispatchers, in one process or many, meet only in the
// database: row locks and semaphores keep their work apart.
//
// The loop (a runtime::RoleLoop) and its steps. A step runs alone in a test;
// the loop calls them in turn from one coroutine, never two at once. The loop
// starts once the process row is registered; every step logs its own failure
// and returns, the loop goes on at the next tick and ends only on the
// shutdown token, after deleting its process row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "context/app_context.hpp"
#include "dispatcher/dispatcher_config.hpp"
#include "process/process_row.hpp"
#include "process/role_start.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_handle.hpp"

namespace tavrin::dispatcher {

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // Takes its config from the context's settings now.
  explicit Dispatcher(std::shared_ptr<context::AppContext> ctx);

  const std::shared_ptr<context::AppContext>& context() const { return ctx_; }
  const DispatcherConfig& config() const { return config_; }

  // Runs the loop on the runtime; the handle ends with it.
  runtime::TaskHandle start(runtime::Runtime& runtime,
                            std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SteadyClock>());
  boost::asio::awaitable<void> run(std::shared_ptr<runtime::Clock> clock);

  // Registers the process row; false (logged) when it could not be. The loop
  // tries again with the backoff every role starts with (process/role_start.hpp).
  bool start_once();
  // Refreshes the process row.
  void heartbeat_once();
  // Starts the shutdown when the supervising parent has gone.
  void parent_check_once();
  // One promotion transaction, then the wake-ups; the queues that got work.
  std::set<std::string> promote_once();
  void maintain_once();
  // Deletes the process row.
  void deregister_once();

  // The id of the row that now stands for this dispatcher.
  std::optional<std::int64_t> process_id() const { return row_.id(); }

 private:
  const std::shared_ptr<context::AppContext> ctx_;
  const DispatcherConfig config_;
  process::ProcessRow row_{process::ProcessInfo::dispatcher()};
  process::RoleStart start_{"Dispatcher", config_.heartbeat_interval};
};

}  // namespace tavrin::dispatcher
