// A role's own row in the processes table: registered when the role starts,
// refreshed by every heartbeat, deleted when it stops. The worker, the
// dispatcher, the scheduler and the supervisor each keep one ProcessRow and
// write their row only through it.
//
// The row's id is the process-row id slot: empty until start(), and replaced
// when a heartbeat finds the row gone in a standalone process and registers a
// new one; the claims still held under the old id move to the new one, so
// sweeps never take a running job for an orphan. A supervised child whose row
// is gone shuts down instead (its supervisor has given it up).
//
// start(), heartbeat() and stop() may come from several tasks of a role (the
// worker beats from a task of its own); they run one at a time, and after
// stop() no heartbeat registers the row again. id() and row() may be read from
// any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "entities/tavrin_processes.hpp"
#include "process/process_info.hpp"

namespace tavrin::process {

using ProcessModel = entities::tavrin_processes::Model;

enum class HeartbeatResult {
  Refreshed,
  Reregistered,  // the row was gone; a new one now stands for this process
  ShuttingDown,  // the row was gone in a supervised child; the shutdown token is cancelled
};

class ProcessRow {
 public:
  explicit ProcessRow(ProcessInfo info) : info_(std::move(info)) {}
  ProcessRow(const ProcessRow&) = delete;
  ProcessRow& operator=(const ProcessRow&) = delete;

  const ProcessInfo& info() const { return info_; }

  // Registers a row for this process (insert and read-back in one
  // transaction) and keeps it; while a row is kept, gives that one, so the
  // loops of a role started twice share it and one stop deletes it. Throws
  // TavrinError: Database when BEGIN or COMMIT fails, Transaction when a
  // statement of the body does.
  ProcessModel start(db::Connection& conn, const context::AppContext& ctx);
  // Registers a new row whatever row is kept, and keeps the new one; the
  // earlier row stays until it is deregistered or pruned. For an explicit
  // registration call. Throws as start() does, keeping the earlier row then.
  ProcessModel register_anew(db::Connection& conn, const context::AppContext& ctx);

  // Sets last_heartbeat_at to now and, when given, the metadata document.
  // Throws TavrinError (Database) when the update fails. Without a row (before
  // start, or once stop began) it does nothing and returns Refreshed.
  HeartbeatResult heartbeat(db::Connection& conn, context::AppContext& ctx, const std::optional<std::string>& metadata);

  // Deletes the row (also when it is gone already) and empties the slot.
  // Throws TavrinError (Database) when the delete fails; the row is kept then,
  // unbeaten, for the supervisor's pruning.
  void stop(db::Connection& conn, const context::AppContext& ctx);

  // The slot: the id of the row that now stands for this process.
  std::optional<std::int64_t> id() const;
  std::optional<ProcessModel> row() const;

 private:
  // With `replaced`, the claims that row held move to the new one in the same transaction.
  ProcessModel register_row(db::Connection& conn, const context::AppContext& ctx,
                            std::optional<std::int64_t> replaced) const;
  // Called with statements_ held.
  ProcessModel register_and_keep(db::Connection& conn, const context::AppContext& ctx);
  void keep(std::optional<ProcessModel> row);

  const ProcessInfo info_;
  std::mutex statements_;     // one of start, heartbeat and stop at a time
  bool stopped_ = false;      // guarded by statements_
  mutable std::mutex mutex_;  // guards row_ only; never held across a statement
  std::optional<ProcessModel> row_;
};

// True when the supervisor recorded in the context is gone (the parent pid
// changed); then logs a WARN and cancels the shutdown token.
bool parent_check_once(const context::AppContext& ctx);

// "Some(\"host\")" or "None", as log lines show an optional host name.
std::string hostname_debug(const std::optional<std::string>& hostname);

}  // namespace tavrin::process
