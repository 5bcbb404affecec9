// Claimed executions that no live process holds: their process row is gone,
// or they were written without a process and are older than the time a
// process may go without a heartbeat (younger ones may still be picked up by
// the thread that claimed them).
#pragma once

#include <vector>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "query_builder/table_config.hpp"

namespace tavrin::query_builder::orphaned_claims {

// No order, no limit, no row locks; `unowned_before` is now minus the
// process_alive_threshold.
std::vector<entities::tavrin_claimed_executions::Model> find_orphaned(db::Connection& conn, const TableConfig& tables,
                                                                      db::Timestamp unowned_before);

}  // namespace tavrin::query_builder::orphaned_claims
