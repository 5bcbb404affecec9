#include "worker/claim_by_id.hpp"

#include "db/transaction.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/ready_executions.hpp"
#include "transitions/queue_slots.hpp"

namespace tavrin::worker {
namespace {

// Thrown by the claim's body to roll back what it took when the job cannot be had.
struct JobNotClaimable {};

}  // namespace

std::unique_ptr<Execution> claim_ready_job(const Worker& worker, std::int64_t job_id) {
  const std::shared_ptr<context::AppContext>& ctx = worker.context();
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
    claimed = db::run_transaction(*conn, [&](db::Connection& c) {
      if (!transitions::try_acquire_queue_slot(*ctx, c, job->queue_name, db::now_utc()) ||
          query_builder::ready_executions::delete_by_job_id(c, tables, job_id) != 1)
        throw JobNotClaimable{};
      const query_builder::claimed_executions::ClaimEntry entry{job_id, std::nullopt, db::now_utc()};
      return query_builder::claimed_executions::insert_all_returning(c, tables, std::span(&entry, 1)).at(0);
    });
  } catch (const JobNotClaimable&) {
    // not ready, or its queue has no free slot: JobNotFound below
  } catch (const db::DbError& error) {
    throw TavrinError::database(error);
  }
  if (!claimed) throw TavrinError::job_not_found(job_id);
  auto execution = std::make_unique<Execution>(ctx, worker.exclusive_owner(), *claimed, *job, std::move(runnable));
  ctx->ledger_set(claimed->id, context::ClaimState::HandedOut);
  return execution;
}

}  // namespace tavrin::worker
