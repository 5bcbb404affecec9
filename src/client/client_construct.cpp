// Tavrin(url, **kwargs): everything a client needs, built on the caller's
// thread. Nothing is started.
#include <fmt/format.h>

#include "client/client.hpp"
#include "client/client_options.hpp"
#include "client/client_url.hpp"
#include "client/control_plane_hosts.hpp"
#include "client/queue_file_overlay.hpp"
#include "context/connect_options.hpp"
#include "context/heartbeat_threshold.hpp"
#include "error/debug_text.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/table_name_check.hpp"
#include "utils/env_text.hpp"

namespace tavrin::client {
namespace {

// Every connect failure, whether a TavrinError from resolving the options or a database error from
// the pool, leaves as one connection_failed error with the prefix "Database connection failed: ",
// so the caller sees a single kind.
[[noreturn]] void raise_connection_failed(const char* reason) {
  throw TavrinError::connection_failed(fmt::format("Database connection failed: {}", reason));
}

// Probe, ping, then the pool that is kept, the retry pauses included.
std::pair<context::ConnectOptions, std::shared_ptr<db::Pool>> connect(const database_url::DatabaseUrl& url,
                                                                      const context::Kwargs& kwargs,
                                                                      const logging::EnvLookup& env) {
  // Resolving the options sits inside the try as well, so a bad connect keyword is reported as a
  // failed connection and not as an invalid argument.
  try {
    context::ConnectOptions options = context::resolve_connect_options(url, kwargs, env);
    std::shared_ptr<db::Pool> pool = context::connect_with_retries(options);
    return {std::move(options), std::move(pool)};
  } catch (const TavrinError& error) {
    raise_connection_failed(error.what());
  } catch (const db::DbError& error) {
    raise_connection_failed(error.what());
  }
}

// The keyword `env` when it is a str (anything else is ignored), else TAVRIN_ENV.
std::optional<std::string> queue_file_environment(const context::Kwargs& kwargs, const logging::EnvLookup& env) {
  // A keyword `env` of another type falls through to TAVRIN_ENV without the WARN that
  // extract_kwarg_or_env_opt writes.
  if (const auto it = kwargs.find("env"); it != kwargs.end() && it->second.str_value) return it->second.str_value;
  return utils::env_text(env, "TAVRIN_ENV");
}

// Only whether a usable value exists is recorded, not the value itself. The dispatcher marks are
// copied onto the context so that a queue-file dispatcher entry, here or later in apply_slot,
// leaves these settings as given.
ExplicitSettings explicit_settings(const context::Kwargs& kwargs, const logging::EnvLookup& env) {
  return ExplicitSettings{
      .worker_threads = has_explicit_u64(kwargs, "worker_threads", env),
      .worker_polling_interval = has_explicit_duration(kwargs, "worker_polling_interval", env),
      .dispatcher_polling_interval = has_explicit_duration(kwargs, "dispatcher_polling_interval", env),
      .dispatcher_batch_size = has_explicit_u64(kwargs, "dispatcher_batch_size", env),
      .dispatcher_concurrency_maintenance_interval =
          has_explicit_duration(kwargs, "dispatcher_concurrency_maintenance_interval", env),
  };
}

void log_worker_queues(const context::AppContext& ctx) {
  if (!ctx.worker_queues) {
    TAVRIN_LOG_INFO("tavrin::types", "Worker queues: None (will process all queues)");
    return;
  }
  std::string list;
  // The separator is added only before the second and later names, so two queues give "a, b" in
  // their quoted form, with no leading comma.
  for (const std::string& name : ctx.worker_queues->to_list()) list += (list.empty() ? "" : ", ") + debug_quoted(name);
  TAVRIN_LOG_INFO("tavrin::types", "Worker queues configured: [{}]", list);
}

}  // namespace

std::shared_ptr<Client> Client::create(const std::string& url_text, const context::Kwargs& kwargs,
                                       const logging::EnvLookup& env) {
  // The URL is resolved first, so an invalid URL or a refused TLS option is raised before any
  // runtime is built or connection opened.
  database_url::DatabaseUrl url = resolve_client_url(url_text, kwargs, env);
  TAVRIN_LOG_INFO("tavrin::types", "PyTavrin<{}>", url.masked());
  // The same runtime is stored later as the context's runtime_handle and handed to the Client, so
  // one runtime serves both.
  std::shared_ptr<runtime::Runtime> runtime = build_runtime("Failed to build runtime");
  auto [connect_options, pool] = connect(url, kwargs, env);

  // The environment name is kept in the Client, and apply_slot reloads the queue file with it, so
  // later slots read the section chosen here.
  const std::optional<std::string> env_name = queue_file_environment(kwargs, env);
  const std::optional<config::QueueConfig> file = load_queue_file(env_name);
  const ExplicitSettings explicit_ = explicit_settings(kwargs, env);

  std::shared_ptr<context::AppContext> ctx =
      context::AppContext::create(std::move(url), std::move(pool), connect_options, kwargs);
  // The table names are checked against the backend of the live connection, which exists only once
  // the context is built from the pool.
  query_builder::check_table_names(ctx->shared_connection->backend(), ctx->table_config);
  ctx->explicit_dispatcher_polling_interval = explicit_.dispatcher_polling_interval;
  ctx->explicit_dispatcher_batch_size = explicit_.dispatcher_batch_size;
  ctx->explicit_dispatcher_concurrency_maintenance_interval = explicit_.dispatcher_concurrency_maintenance_interval;
  // A zero thread count is refused after the context has read it from keywords or the environment.
  // A queue-file worker entry that sets threads is checked again in lay_worker_entry.
  if (ctx->settings.worker_threads == 0) throw TavrinError::invalid_argument("worker_threads must be >= 1");
  context::check_heartbeat_within_alive_threshold(ctx->settings);
  // The keyword wins, then TAVRIN_CONTROL_PLANE_HOSTS, then the queue file, so the file is passed
  // in here as the last fallback.
  ctx->settings.control_plane_hosts = resolve_control_plane_hosts(kwargs, env, file);
  ctx->runtime_handle = runtime;
  if (file) apply_queue_file(*ctx, *file, explicit_, env);
  // This runs after the queue file is laid, as lay_worker_entry also does after setting queues, so
  // queues read from the file cannot outlast a forced override queue.
  ctx->pin_worker_queue_to_override();
  log_worker_queues(*ctx);

  if (ctx->settings.force_override_queue) {
    TAVRIN_LOG_WARN("tavrin::types",
                    "TAVRIN_FORCE_OVERRIDE_QUEUE is active: every enqueue will be rewritten to queue '{}', ignoring "
                    "class queue config and any `.set(queue=...)` call, and the worker will only consume that "
                    "queue. Intended for dev isolation; do not leave this set in production.",
                    *ctx->settings.force_override_queue);
  }

  // The Client keeps the URL text as the caller gave it, not the masked form that was logged.
  return std::make_shared<Client>(url_text, env_name, std::move(runtime), std::move(ctx));
}

}  // namespace tavrin::client
