// The scheduler's own processes row.
#pragma once

#include "context/app_context.hpp"
#include "db/pool.hpp"
#include "entities/tavrin_processes.hpp"

namespace tavrin::scheduler {

using ProcessRow = entities::tavrin_processes::Model;

// Throws db::DbError or TavrinError.
ProcessRow register_process_row(db::Pool& pool, const context::AppContext& ctx);
void heartbeat_process_row(db::Pool& pool, const context::AppContext& ctx, const ProcessRow& row);
void deregister_process_row(db::Pool& pool, const context::AppContext& ctx, const ProcessRow& row);

}  // namespace tavrin::scheduler
