/*
 * Checks the schema before roles start and starts one role's loop on the client's runtime.
 * start_role() first refuses a stopped runtime, then sets the process title, then spawns the loop
 * and records its handle so the shutdown wait can join it.
 */
#include "client/role_start.hpp"

#include <string>

#include "error/error.hpp"
#include "schema_builder/probe.hpp"
#include "supervisor/proc_title.hpp"

namespace tavrin::client {

bool jobs_table_exists(const context::AppContext& ctx) {
  db::PooledConnection conn;
  try {
    conn = ctx.get_db()->acquire();
  } catch (const db::DbError& error) {
    throw TavrinError::connection_failed(std::string("Database connection failed: ") + error.what());
  }
  try {
    return schema_builder::check_tables_exist(*conn, ctx.table_config);
  } catch (const db::DbError& error) {
    throw TavrinError::database(error);
  }
}

void ensure_runtime_open(const Client& client) {
  if (client.parts().runtime->stopped()) throw_client_closed();
}

void start_role(Client& client, Role role) {
  ensure_runtime_open(client);
  const ClientParts parts = client.parts();
  runtime::Runtime& runtime = *parts.runtime;
  const std::optional<ProcSlot> slot = client.proc_slot();
  switch (role) {
    case Role::Dispatcher: supervisor::set_proc_title(*parts.ctx, slot, "dispatcher", std::nullopt); break;
    case Role::Scheduler: supervisor::set_proc_title(*parts.ctx, slot, "scheduler", std::nullopt); break;
    case Role::Worker:
      // Only the worker's title carries a detail: its configured thread count.
      supervisor::set_proc_title(*parts.ctx, slot, "worker", std::to_string(parts.ctx->settings.worker_threads));
      break;
  }
  // The title is set before the loop is spawned, so the process shows its role while the loop is
  // still starting.
  switch (role) {
    case Role::Dispatcher: client.tasks().add(parts.dispatcher->start(runtime)); return;
    case Role::Scheduler: client.tasks().add(parts.scheduler->start(runtime)); return;
    case Role::Worker: client.tasks().add(parts.worker->start(runtime)); return;
  }
}

}  // namespace tavrin::client
