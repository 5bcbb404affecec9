// The heartbeat interval against the alive threshold. Peers judge a process
// dead once its last heartbeat is older than the threshold, so a process that
// beats no more often than that is pruned while it runs, and its jobs are
// failed under it (and run twice when retried).
#pragma once

#include "context/settings.hpp"

namespace tavrin::context {

// Throws TavrinError (InvalidArgument) naming both settings when the interval
// is at or above a threshold that is not zero. A threshold of zero, which
// counts every row older than the moment as dead whatever the interval, is
// kept with a warning.
void check_heartbeat_within_alive_threshold(const Settings& settings);

}  // namespace tavrin::context
