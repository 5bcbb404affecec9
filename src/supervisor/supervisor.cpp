/*
 * Registers, beats for and removes process rows. Each method takes its own pooled connection from
 * the context for the length of one call. Database failures pass through database_step, which
 * surfaces them as TavrinError.
 */
#include "supervisor/supervisor.hpp"

#include "db/pool.hpp"
#include "error/database_step.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "process/process_info.hpp"
#include "process/process_row.hpp"
#include "query_builder/processes.hpp"

namespace tavrin::supervisor {
namespace {

constexpr const char* kSupervisorTarget = "tavrin::supervisor";

}  // namespace

std::int64_t Supervisor::register_self() const {
  db::PooledConnection conn = ctx_->acquire();
  // Registration goes through ProcessRow with the supervisor's own process info. The row it starts
  // yields the id the caller beats for later.
  process::ProcessRow row(process::ProcessInfo::supervisor());
  const process::ProcessModel registered = row.start(*conn, *ctx_);
  TAVRIN_LOG_INFO(kSupervisorTarget, "Supervisor registered: id={} pid={} hostname={}", registered.id, registered.pid,
                  process::hostname_debug(registered.hostname));
  return registered.id;
}

void Supervisor::heartbeat_process(std::int64_t process_id) const {
  db::PooledConnection conn = ctx_->acquire();
  database_step([&] {
    // Passes no metadata, so only the heartbeat time is written.
    query_builder::processes::update_heartbeat_with_metadata(*conn, ctx_->table_config, process_id, std::nullopt,
                                                             db::now_utc());
  });
}

void Supervisor::deregister_process(std::int64_t process_id) const {
  db::PooledConnection conn = ctx_->acquire();
  database_step([&] { query_builder::processes::delete_by_id(*conn, ctx_->table_config, process_id); });
}

}  // namespace tavrin::supervisor
