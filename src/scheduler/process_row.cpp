/*
 * Registers, heartbeats and deletes the scheduler's own row in the processes table, with the
 * calling process's pid. Registration inserts and reads the row back in one transaction; heartbeat
 * and delete each take a pooled connection and act on the id that registration returned, so
 * register_process_row has to come first.
 */
#include "scheduler/process_row.hpp"

#include <unistd.h>

#include "db/transaction.hpp"
#include "error/error.hpp"
#include "query_builder/processes.hpp"

namespace tavrin::scheduler {

ProcessRow register_process_row(db::Pool& pool, const context::AppContext& ctx) {
  // Insert and read-back share one db::transact call; a row that cannot be found again raises
  // DbError inside it rather than returning an empty model.
  return db::transact(pool, [&](db::Connection& conn) {
    const auto id = query_builder::processes::insert(conn, ctx.table_config, "Scheduler", ::getpid(), std::nullopt,
                                                     std::nullopt, "scheduler", db::now_utc());
    auto row = query_builder::processes::find_by_id(conn, ctx.table_config, id);
    if (!row) throw db::DbError::custom("Failed to find inserted process");
    return *row;
  });
}

void heartbeat_process_row(db::Pool& pool, const context::AppContext& ctx, const ProcessRow& row) {
  auto conn = pool.acquire();
  query_builder::processes::update_heartbeat_with_metadata(*conn, ctx.table_config, row.id, std::nullopt,
                                                           db::now_utc());
}

void deregister_process_row(db::Pool& pool, const context::AppContext& ctx, const ProcessRow& row) {
  auto conn = pool.acquire();
  query_builder::processes::delete_by_id(*conn, ctx.table_config, row.id);
}

}  // namespace tavrin::scheduler
