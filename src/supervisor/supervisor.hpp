// What a Python supervisor asks of the database for the processes it forks:
// its own row, the rows and claims of children that died, and the periodic
// clean-up of processes that stopped beating. A value over the client's
// context, made for one call. Every call blocks on the database; call without
// the interpreter lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "context/app_context.hpp"

namespace tavrin::supervisor {

struct MaintenanceResult {
  std::uint64_t pruned_processes = 0;        // stale rows found
  std::uint64_t orphaned_claims_failed = 0;  // orphans failed here

  bool operator==(const MaintenanceResult&) const = default;
};

class Supervisor {
 public:
  explicit Supervisor(std::shared_ptr<context::AppContext> ctx) : ctx_(std::move(ctx)) {}

  // Registers this process as kind "Supervisor"; the new row's id. Throws TavrinError.
  std::int64_t register_self() const;
  // Moves the row's heartbeat to now; an id without a row is no error. Throws TavrinError (Database).
  void heartbeat_process(std::int64_t process_id) const;
  // Deletes the row, leaving its claims; an id without a row is no error. Throws TavrinError (Database).
  void deregister_process(std::int64_t process_id) const;

  // Prunes every process whose heartbeat is older than the alive threshold,
  // except `exclude` (the supervisor's own row), failing its claims, then
  // fails the orphaned claims. Failures of one row or one claim are logged and
  // left for the next pass. Throws TavrinError when the pass cannot run.
  MaintenanceResult run_maintenance(std::optional<std::int64_t> exclude) const;

  // A child has exited: its row is deleted and the claims it held failed.
  // The number failed here; 0 when the row is gone. Throws TavrinError.
  std::uint64_t fail_claimed_by_process_id(std::int64_t process_id) const;
  // The same for the row with that pid and host name; 0 when there is none.
  std::uint64_t fail_claimed_by_pid(std::int32_t pid, const std::string& hostname) const;

 private:
  std::shared_ptr<context::AppContext> ctx_;
};

}  // namespace tavrin::supervisor
