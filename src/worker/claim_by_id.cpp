#include "worker/claim_by_id.hpp"

#include "db/transaction.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "transitions/queue_slots.hpp"

namespace tavrin::worker {

std::unique_ptr<Execution> claim_ready_job(const std::shared_ptr<context::AppContext>& ctx, std::int64_t job_id) {
  const query_builder::TableConfig& tables = ctx->table_config;
  db::PooledConnection conn = ctx->acquire();
  std::optional<entities::tavrin_claimed_executions::Model> claimed;
  std::optional<entities::tavrin_jobs::Model> job;
  std::shared_ptr<const context::Runnable> runnable;
  try {
    job = query_builder::jobs::find_by_id(*conn, tables, job_id);
    if (!job) throw TavrinError::job_not_found(job_id);
    // Before anything is written: a claim without its class would stay behind.
    runnable = ctx->get_runnable(job->class_name);
    db::Transaction tx(*conn);
    if (transitions::try_acquire_queue_slot(*ctx, *conn, job->queue_name, db::now_utc()) &&
        query_builder::ready_executions::delete_by_job_id(*conn, tables, job_id) == 1) {
      const query_builder::claimed_executions::ClaimEntry entry{job_id, std::nullopt, db::now_utc()};
      claimed = query_builder::claimed_executions::insert_all_returning(*conn, tables, std::span(&entry, 1)).at(0);
      tx.commit();
    }
  } catch (const db::DbError& error) {
    throw TavrinError::database(error);
  }
  if (!claimed) throw TavrinError::job_not_found(job_id);
  auto execution = std::make_unique<Execution>(ctx, *claimed, *job, std::move(runnable));
  ctx->ledger_set(claimed->id, context::ClaimState::HandedOut);
  return execution;
}

}  // namespace tavrin::worker
