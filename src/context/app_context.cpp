/*
 * Builds and copies AppContext and gives access to its registries. create and fork_clone both go
 * through the private constructor, then fill the configuration fields. The ledger and tokens are
 * not copied and start fresh from their member initializers, and the dashboard pools are opened
 * last. Registry access runs inside RwLocked read or write lambdas, so each lookup happens under
 * that registry's lock. The lookups return shared_ptr copies or plain values, which stay valid
 * after the lock is released.
 */
#include "context/app_context.hpp"

#include <system_error>

#include "context/dashboard_connections.hpp"
#include "context/settings_resolution.hpp"
#include "error/error.hpp"

namespace tavrin::context {
namespace {

std::filesystem::path current_dir_or_dot() {
  std::error_code error;
  // The error_code overload turns a failure, such as a removed working directory, into "." rather
  // than an exception.
  std::filesystem::path dir = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : dir;
}

}  // namespace

AppContext::AppContext(database_url::DatabaseUrl database_url, std::shared_ptr<db::Pool> shared_connection,
                       ConnectOptions connect_options)
    : database_url(std::move(database_url)),
      shared_connection(std::move(shared_connection)),
      connect_options(std::move(connect_options)) {}

std::unique_ptr<AppContext> AppContext::create(database_url::DatabaseUrl database_url,
                                               std::shared_ptr<db::Pool> shared_connection,
                                               ConnectOptions connect_options, const Kwargs& kwargs) {
  // Uses new because the constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<AppContext> ctx(
      new AppContext(std::move(database_url), std::move(shared_connection), std::move(connect_options)));
  ctx->working_dir = current_dir_or_dot();
  ResolvedSettings resolved = resolve_settings(kwargs);
  ctx->app_name = std::move(resolved.app_name);
  ctx->settings = std::move(resolved.settings);
  ctx->table_config = std::move(resolved.table_config);
  // Must follow the settings assignment, because the dashboard pool size is read from
  // settings.control_plane_db_connections.
  ctx->open_dashboard_connections();
  return ctx;
}

std::unique_ptr<AppContext> AppContext::fork_clone(std::shared_ptr<db::Pool> shared_connection,
                                                   std::shared_ptr<runtime::Runtime> runtime_handle) const {
  // Only fields that are read-only once the context is shared are read here,
  // so no lock of this context is taken (see the fork notes in the header).
  std::unique_ptr<AppContext> copy(new AppContext(database_url, std::move(shared_connection), connect_options));
  copy->working_dir = working_dir;
  copy->app_name = app_name;
  // The registry members are shared_ptrs, so the copy shares the registries; the tokens,
  // claim_ledger and parent_pid start fresh.
  copy->worker_queues = worker_queues;
  copy->runnables = runnables;
  copy->concurrency_enabled = concurrency_enabled;
  copy->rate_limited_classes = rate_limited_classes;
  copy->runtime_handle = std::move(runtime_handle);
  copy->table_config = table_config;
  copy->settings = settings;
  copy->explicit_dispatcher_polling_interval = explicit_dispatcher_polling_interval;
  copy->explicit_dispatcher_batch_size = explicit_dispatcher_batch_size;
  copy->explicit_dispatcher_concurrency_maintenance_interval = explicit_dispatcher_concurrency_maintenance_interval;
  copy->dispatcher_concurrency_maintenance = dispatcher_concurrency_maintenance;
  // std::atomic cannot be copied, so its value is loaded and stored.
  copy->has_exclusive_classes.store(has_exclusive_classes.load());
  copy->open_dashboard_connections();
  return copy;
}

void AppContext::open_dashboard_connections() {
  // Without a shared pool, both dashboard pool pointers stay null.
  if (!shared_connection) return;
  dashboard_connections = dashboard_pool_beside(*shared_connection, settings.control_plane_db_connections);
  health_connection = dashboard_pool_beside(*shared_connection, 1);
}

std::shared_ptr<const context::Runnable> AppContext::get_runnable(std::string_view class_name) const {
  // The lookup takes a string_view without building a std::string, because the map's std::less<>
  // comparator is transparent. The returned shared_ptr keeps the Runnable alive after the lock is
  // released.
  std::shared_ptr<const context::Runnable> found = runnables->read([&](const auto& classes) {
    const auto it = classes.find(class_name);
    return it == classes.end() ? nullptr : it->second;
  });
  if (!found) throw TavrinError::job_class_not_registered(std::string(class_name));
  return found;
}

void AppContext::register_runnable(std::shared_ptr<const context::Runnable> runnable) {
  std::string name = runnable->class_name;
  const std::shared_ptr<const context::Runnable> replaced =
      runnables->write([&](auto& classes) { return std::exchange(classes[std::move(name)], std::move(runnable)); });
  // `replaced` goes only now, outside the lock: dropping a class may release its Python objects.
}

context::HookFlags AppContext::get_hook_flags(std::string_view class_name) const {
  return runnables->read([&](const auto& classes) {
    const auto it = classes.find(class_name);
    // hook_flags is optional, so a class that recorded none gets the default, all-false flags.
    return it == classes.end() ? context::HookFlags{} : it->second->hook_flags.value_or(context::HookFlags{});
  });
}

std::optional<RunnableDefaults> AppContext::get_runnable_defaults(std::string_view class_name) const {
  return runnables->read([&](const auto& classes) -> std::optional<RunnableDefaults> {
    const auto it = classes.find(class_name);
    if (it == classes.end()) return std::nullopt;
    // Copies only the queue name and priority while the lock is held.
    return RunnableDefaults{it->second->queue_name, it->second->priority};
  });
}

bool AppContext::has_concurrency_control(std::string_view class_name) const {
  return concurrency_enabled->read([&](const auto& names) { return names.contains(class_name); });
}

void AppContext::enable_concurrency_control(std::string class_name) {
  concurrency_enabled->write([&](auto& names) { names.insert(std::move(class_name)); });
}

// noexcept so the child can call it right after fork, before any thread exists.
void AppContext::renew_registry_locks_after_fork() noexcept {
  runnables->renew_lock_after_fork();
  concurrency_enabled->renew_lock_after_fork();
  rate_limited_classes->renew_lock_after_fork();
}

void AppContext::pin_worker_queue_to_override() {
  // Replaces any queue selector already set; without a forced queue, worker_queues is left as it
  // is.
  if (settings.force_override_queue) worker_queues = config::QueueSelector::single(*settings.force_override_queue);
}

}  // namespace tavrin::context
