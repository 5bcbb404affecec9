// The application context: what every role, task and request of a client
// shares. Built once by the client (create), changed by its owner while no one
// else holds it, then shared through std::shared_ptr and read-only except for
// the registries, the claim ledger and the atomics below.
//
// After fork(), the child:
// - calls renew_registry_locks_after_fork() on the inherited context before it
//   starts any thread: a runtime thread of the parent may have been reading a
//   registry at fork time and would hold its lock for ever. The registries'
//   writers are called with the interpreter lock held, so a fork from Python
//   never catches a write half done;
// - builds its own context with fork_clone(), which takes no lock of the
//   inherited one (all it copies is read-only by then) and shares the renewed
//   registries;
// - leaks the inherited context, never destroys it: its tokens
//   may be locked by threads that do not exist in the child.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "config/queue_selector.hpp"
#include "context/claim_ledger.hpp"
#include "context/connect_options.hpp"
#include "context/kwargs.hpp"
#include "context/rate_limit_config.hpp"
#include "context/rw_locked.hpp"
#include "context/settings.hpp"
#include "query_builder/table_config.hpp"
#include "database_url/database_url.hpp"
#include "db/pool.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/notify.hpp"
#include "context/runnable.hpp"

namespace tavrin::runtime {
class Runtime;
}

namespace tavrin::context {

using RunnableRegistry = RwLocked<std::map<std::string, std::shared_ptr<const context::Runnable>, std::less<>>>;
using ConcurrencyRegistry = RwLocked<std::set<std::string, std::less<>>>;
using RateLimitRegistry = RwLocked<std::map<std::string, RateLimitConfig, std::less<>>>;

// The enqueue defaults recorded for a registered class.
struct RunnableDefaults {
  std::optional<std::string> queue_name;
  std::int32_t priority = 0;

  bool operator==(const RunnableDefaults&) const = default;
};

class AppContext {
 public:
  // Resolves the settings from `kwargs`, the environment and the defaults
  // (warnings only, never a failure); this also sets the polling log switch.
  static std::unique_ptr<AppContext> create(database_url::DatabaseUrl database_url,
                                            std::shared_ptr<db::Pool> shared_connection,
                                            ConnectOptions connect_options, const Kwargs& kwargs);

  // The context for a forked child or a re-configured process: configuration
  // copied, registries shared, tokens and ledger new. Reads no environment
  // and leaves this context unchanged.
  std::unique_ptr<AppContext> fork_clone(std::shared_ptr<db::Pool> shared_connection,
                                         std::shared_ptr<runtime::Runtime> runtime_handle) const;

  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // Job-class registry. Throws TavrinError::job_class_not_registered.
  std::shared_ptr<const context::Runnable> get_runnable(std::string_view class_name) const;
  // Adds or replaces the class under its name; the registry writers are
  // called with the interpreter lock held (see the fork notes above).
  void register_runnable(std::shared_ptr<const context::Runnable> runnable);
  // All false for an unknown class or one that recorded no flags.
  context::HookFlags get_hook_flags(std::string_view class_name) const;
  std::optional<RunnableDefaults> get_runnable_defaults(std::string_view class_name) const;
  bool has_concurrency_control(std::string_view class_name) const;
  void enable_concurrency_control(std::string class_name);
  // See the fork notes at the top of this file.
  void renew_registry_locks_after_fork() noexcept;

  // Before sharing: with a forced queue, the worker serves that queue alone.
  void pin_worker_queue_to_override();

  void ledger_set(std::int64_t id, ClaimState state) const { claim_ledger->set(id, state); }
  void ledger_remove(std::int64_t id) const { claim_ledger->remove(id); }
  ClaimSnapshot ledger_snapshot() const { return claim_ledger->snapshot(); }
  bool ledger_has_active() const { return claim_ledger->has_active(); }
  std::size_t ledger_active_count() const { return claim_ledger->active_count(); }

  // The shared pool; without one, a pool of its own per call, connected with
  // `connect_options` in up to three attempts. Throws the last db::DbError.
  std::shared_ptr<db::Pool> get_db() const;
  // A connection from get_db()'s pool. Throws TavrinError::database.
  db::PooledConnection acquire() const;
  // The dashboard's own connections (see dashboard_connections.hpp); without
  // a shared pool, get_db()'s.
  std::shared_ptr<db::Pool> dashboard_db() const;
  // The one connection kept for the health report, which no page takes;
  // without a shared pool, get_db()'s.
  std::shared_ptr<db::Pool> health_db() const;

  std::filesystem::path working_dir;
  database_url::DatabaseUrl database_url;
  std::shared_ptr<db::Pool> shared_connection;
  // Beside shared_connection, on the same database; closed and abandoned with it.
  std::shared_ptr<db::Pool> dashboard_connections;
  // Beside both, for the health report alone.
  std::shared_ptr<db::Pool> health_connection;
  ConnectOptions connect_options;
  std::string app_name;
  std::optional<config::QueueSelector> worker_queues;
  runtime::CancellationToken shutdown_token;
  runtime::CancellationToken force_quit_token;
  runtime::CancellationToken quiet_token;
  // Shared with every fork_clone() copy.
  std::shared_ptr<RunnableRegistry> runnables = std::make_shared<RunnableRegistry>();
  std::shared_ptr<ConcurrencyRegistry> concurrency_enabled = std::make_shared<ConcurrencyRegistry>();
  std::shared_ptr<RateLimitRegistry> rate_limited_classes = std::make_shared<RateLimitRegistry>();
  std::shared_ptr<runtime::Runtime> runtime_handle;
  query_builder::TableConfig table_config;
  std::shared_ptr<ClaimLedger> claim_ledger = std::make_shared<ClaimLedger>();
  // Also holds force_override_queue and experimental_queue_concurrency.
  Settings settings;
  bool explicit_dispatcher_polling_interval = false;
  bool explicit_dispatcher_batch_size = false;
  bool explicit_dispatcher_concurrency_maintenance_interval = false;
  bool dispatcher_concurrency_maintenance = true;
  // Set by job registration, which may run after the context is shared.
  std::atomic<bool> has_exclusive_classes{false};
  std::atomic<std::uint32_t> parent_pid{0};  // relaxed; 0: not supervised

 private:
  AppContext(database_url::DatabaseUrl database_url, std::shared_ptr<db::Pool> shared_connection,
             ConnectOptions connect_options);
  void open_dashboard_connections();
};

}  // namespace tavrin::context
