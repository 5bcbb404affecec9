// Whether a quiet standalone process may end now: asked by its Python wait
// loop before it calls graceful_shutdown().
#pragma once

#include "worker/worker.hpp"

namespace tavrin::client {

// True only with quiet_then_exit on, the quiet token cancelled, no memory
// recycle requested (that one ends through its own exit test), no supervisor
// recorded, no claim pass under way and no Dispatched or InFlight claim in
// the ledger. The ledger alone decides: a claimed row whose clean-up failed
// belongs to the orphan sweep, and waiting for it would keep the process alive.
bool should_drain_exit(const worker::Worker& worker);

// The exit test of a requested memory recycle, as the worker loop applies it:
// false until the worker registered its process row, a recycle was requested
// and the quiet token is cancelled; then true once the grace period has
// passed or this process holds no claim (ledger, claim pass and table).
// Blocks on the database.
bool memory_recycle_exit_test(worker::Worker& worker);

}  // namespace tavrin::client
