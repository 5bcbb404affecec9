// Starting the three roles as tasks on a client's runtime: all in one process
// (spawn_all() in the binding) or one role per supervised child.
#pragma once

#include "client/client.hpp"

namespace tavrin::client {

enum class Role { Dispatcher, Scheduler, Worker };

// The check before the roles start. True when the jobs table exists, false
// when it is missing. Throws TavrinError: ConnectionFailed "Database
// connection failed: {}" when no connection is had, Database for any other
// failure of the probe.
bool jobs_table_exists(const context::AppContext& ctx);

// TavrinError (Generic) "Tavrin client is closed" once close() stopped the
// client's runtime: a role started then would never run.
void ensure_runtime_open(const Client& client);

// After ensure_runtime_open(): sets the process title for the role, starts
// its loop on the client's runtime and keeps the task's handle in the
// client's task list. Nothing refuses a second start: each call starts
// another task. The loop's own failures are its own to log.
void start_role(Client& client, Role role);

}  // namespace tavrin::client
