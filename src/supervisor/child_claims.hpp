// Failing the claims of one child process whose row the supervisor removes.
#pragma once

#include <optional>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "entities/tavrin_processes.hpp"
#include "transitions/reap_process.hpp"

namespace tavrin::supervisor {

// Reaps `row` (see reap_process) with the text "Child process {} (pid={},
// host={}) crashed" and logs the outcome; none when the row was gone or beat
// again. Throws TavrinError as reap_process does.
std::optional<transitions::ReapedClaims> reap_child(const context::AppContext& ctx, db::Connection& conn,
                                               const entities::tavrin_processes::Model& row,
                                               std::optional<db::Timestamp> stale_before);

}  // namespace tavrin::supervisor
