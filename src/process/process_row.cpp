/*
 * Keeps one processes-table row for a role together with an in-memory copy of it. start() or
 * register_anew() inserts the row and reads it back in one transaction, then stores it with
 * keep(); heartbeat() updates it, and stop() deletes it and clears the copy. Two mutexes split the
 * work: statements_ runs the database-writing calls one at a time and guards stopped_, while
 * mutex_ guards only the copy, so id() and row() never wait on a statement. When a heartbeat's
 * update touches no row, a supervised process cancels its shutdown token. A standalone process
 * instead inserts a replacement row and moves the old id's claimed executions onto it.
 */
#include "process/process_row.hpp"

#include <unistd.h>

#include "db/transaction.hpp"
#include "entities/debug_value.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "process/host.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/processes.hpp"

namespace tavrin::process {
namespace {

constexpr const char* kProcessRowTarget = "tavrin::process";

}  // namespace

std::string hostname_debug(const std::optional<std::string>& hostname) {
  std::string out;
  entities::append_debug(out, hostname);
  return out;
}

ProcessModel ProcessRow::register_row(db::Connection& conn, const context::AppContext& ctx,
                                      std::optional<std::int64_t> replaced) const {
  const auto& tables = ctx.table_config;
  ProcessModel row;
  try {
    row = db::run_transaction(conn, [&](db::Connection& c) {
      // The pid is stored as a 32-bit integer, as the insert takes it.
      const auto pid = static_cast<std::int32_t>(::getpid());
      const auto id = query_builder::processes::insert(c, tables, info_.kind, pid, get_hostname(), std::nullopt,
                                                       info_.name, db::now_utc());
      auto found = query_builder::processes::find_by_id(c, tables, id);
      if (!found) throw TavrinError::body_failure("Failed to find inserted process");
      // The claims move inside the same transaction as the insert, so no committed state shows the
      // new row without the claims of the row it replaces.
      if (replaced) query_builder::claimed_executions::move_to_process(c, tables, *replaced, found->id);
      return std::move(*found);
    });
  } catch (const db::DbError& e) {
    // A database error raised by the transaction leaves as the TavrinError that from_db_failure
    // builds from it.
    throw from_db_failure(e);
  }
  // Logged only after the transaction returned, so each "Process started" line stands for a
  // committed row.
  TAVRIN_LOG_INFO(kProcessRowTarget, "Process started: name={} pid={} hostname={}", row.name, row.pid,
                  hostname_debug(row.hostname));
  return row;
}

ProcessModel ProcessRow::start(db::Connection& conn, const context::AppContext& ctx) {
  std::lock_guard statements(statements_);
  // A kept row is returned as it is, so a second start() inserts nothing.
  if (std::optional<ProcessModel> standing = row()) return *standing;
  return register_and_keep(conn, ctx);
}

ProcessModel ProcessRow::register_anew(db::Connection& conn, const context::AppContext& ctx) {
  std::lock_guard statements(statements_);
  return register_and_keep(conn, ctx);
}

ProcessModel ProcessRow::register_and_keep(db::Connection& conn, const context::AppContext& ctx) {
  ProcessModel row = register_row(conn, ctx, std::nullopt);
  // A start after stop() clears the flag, so heartbeats beat the new row again.
  stopped_ = false;
  keep(row);
  return row;
}

HeartbeatResult ProcessRow::heartbeat(db::Connection& conn, context::AppContext& ctx,
                                      const std::optional<std::string>& metadata) {
  std::lock_guard statements(statements_);
  const auto current = this->row();
  // stopped_ is checked as well as the row, because a stop() whose delete failed leaves the row
  // kept; without the flag, a later beat would refresh it or register it again.
  if (stopped_ || !current) return HeartbeatResult::Refreshed;
  std::uint64_t updated = 0;
  try {
    updated = query_builder::processes::update_heartbeat_with_metadata(conn, ctx.table_config, current->id, metadata,
                                                                       db::now_utc());
  } catch (const db::DbError& e) {
    throw TavrinError::database(e);
  }
  // Zero updated rows means the row with this id was deleted by someone else.
  if (updated != 0) return HeartbeatResult::Refreshed;
  // A nonzero recorded parent pid marks a supervised child, which leaves instead of coming back
  // under a new id.
  if (ctx.parent_pid.load() != 0) {
    TAVRIN_LOG_WARN(kProcessRowTarget, "Process row {} (pid={}) no longer exists; initiating graceful shutdown", current->id,
                    current->pid);
    ctx.shutdown_token.cancel();
    return HeartbeatResult::ShuttingDown;
  }
  // Working on under the deleted id would make this process's claims look
  // orphaned; a new row makes it known again.
  TAVRIN_LOG_WARN(kProcessRowTarget, "Process row {} (pid={}) no longer exists; registering it again (standalone mode)",
                  current->id, current->pid);
  // Passing the old id makes register_row move that row's claims to the new one.
  ProcessModel fresh = register_row(conn, ctx, current->id);
  if (metadata) {
    try {
      // The metadata is written with the heartbeat time the insert recorded, so last_heartbeat_at
      // keeps that value.
      query_builder::processes::update_heartbeat_with_metadata(conn, ctx.table_config, fresh.id, metadata,
                                                               fresh.last_heartbeat_at);
      // The kept copy is given the metadata too, so it matches the row just written.
      fresh.metadata = metadata;
    } catch (const db::DbError& e) {
      // The new row exists even though the metadata write failed, so it is kept before throwing;
      // otherwise the next beat would miss again and insert a third row.
      keep(fresh);
      throw TavrinError::database(e);
    }
  }
  keep(std::move(fresh));
  return HeartbeatResult::Reregistered;
}

void ProcessRow::stop(db::Connection& conn, const context::AppContext& ctx) {
  std::lock_guard statements(statements_);
  // The flag is set before the delete, so a failed delete still stops later beats.
  stopped_ = true;
  const auto current = this->row();
  if (!current) return;
  try {
    query_builder::processes::delete_by_id(conn, ctx.table_config, current->id);
  } catch (const db::DbError& e) {
    throw TavrinError::database(e);
  }
  // The slot is emptied only after the delete succeeded.
  keep(std::nullopt);
  TAVRIN_LOG_INFO(kProcessRowTarget, "Process stopped: name={} pid={} hostname={}", current->name, current->pid,
                  hostname_debug(current->hostname));
}

std::optional<std::int64_t> ProcessRow::id() const {
  std::lock_guard lock(mutex_);
  if (!row_) return std::nullopt;
  return row_->id;
}

std::optional<ProcessModel> ProcessRow::row() const {
  std::lock_guard lock(mutex_);
  return row_;
}

// A recorded pid of 0 means no supervisor was recorded. With a recorded 4242 and getppid()
// returning any other pid, the parent has changed, and the token is cancelled.
bool parent_check_once(const context::AppContext& ctx) {
  const std::uint32_t recorded = ctx.parent_pid.load(std::memory_order_relaxed);
  if (recorded == 0 || recorded == static_cast<std::uint32_t>(::getppid())) return false;
  TAVRIN_LOG_WARN(kProcessRowTarget, "Supervisor went away (ppid changed), initiating graceful shutdown");
  ctx.shutdown_token.cancel();
  return true;
}

// The copy is replaced under mutex_ alone; callers that write the database hold statements_ around
// this.
void ProcessRow::keep(std::optional<ProcessModel> row) {
  std::lock_guard lock(mutex_);
  row_ = std::move(row);
}

}  // namespace tavrin::process
