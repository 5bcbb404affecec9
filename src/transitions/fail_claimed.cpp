/*
 * Fails one claim as a single change. Deleting the claim decides whether anything else is written;
 * only then come the failure record and unblock_next_job. The work joins the caller's open
 * transaction when there is one, and otherwise gets a transaction of its own.
 */
#include "transitions/fail_claimed.hpp"

#include <string>

#include "db/transaction.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/failed_executions.hpp"
#include "transitions/release_next_blocked.hpp"

namespace tavrin::transitions {
namespace {

bool fail_in_transaction(const context::AppContext& ctx, db::Connection& conn,
                         const entities::tavrin_claimed_executions::Model& claimed, std::string_view error,
                         db::Timestamp now) {
  // The delete locks the claim first, so a concurrent second attempt finds it
  // gone and gives nothing back twice.
  if (query_builder::claimed_executions::delete_by_id(conn, ctx.table_config, claimed.id) == 0) return false;
  // Only reached when the delete removed the row, so a claim that is already gone never gets a
  // second failure record.
  query_builder::failed_executions::insert(conn, ctx.table_config, claimed.job_id, std::string(error), now);
  unblock_next_job(ctx, conn, claimed.job_id, now);
  return true;
}

}  // namespace

bool fail_claimed_execution(const context::AppContext& ctx, db::Connection& conn,
                            const entities::tavrin_claimed_executions::Model& claimed, std::string_view error,
                            db::Timestamp now) {
  // Inside the caller's transaction the work simply joins it, so the caller's rollback undoes the
  // failure too; opening a nested transaction here is avoided.
  if (conn.in_transaction()) return fail_in_transaction(ctx, conn, claimed, error, now);
  return db::run_transaction(conn, [&](db::Connection& c) { return fail_in_transaction(ctx, c, claimed, error, now); });
}

}  // namespace tavrin::transitions
