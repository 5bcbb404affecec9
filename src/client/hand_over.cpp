/*
 * Claims jobs for Python threads and gives the claims back when the hand-over fails. drain_one()
 * and drain_batch() claim through the worker module and build each Execution through
 * execution_for() and make_execution(). Any exception after the claim routes the rows to
 * return_claims() before it is rethrown.
 */
#include "client/hand_over.hpp"

#include <string>
#include <utility>

#include "error/error.hpp"
#include "query_builder/jobs.hpp"
#include "transitions/release_claimed.hpp"
#include "worker/claim.hpp"

namespace tavrin::client {
namespace {

// What a claim that finds no ready job has always said.
constexpr const char* kNoReadyJob = "No ready job to claim: Database error: Custom Error: No job found";

// Every failure becomes a Generic TavrinError, so Python sees only the text.
[[noreturn]] void fail(std::string text) { throw TavrinError::generic(std::move(text)); }

// The execution of one claim; throws as drain_one() describes.
std::unique_ptr<worker::Execution> execution_for(worker::Worker& worker, transitions::ClaimedJob claim) {
  if (!claim.job) fail("Job record not found");
  std::shared_ptr<const context::Runnable> runnable;
  try {
    runnable = worker.context()->get_runnable(claim.job->class_name);
  } catch (const TavrinError& error) {
    // The lookup's own message follows the prefix; the claim itself is returned by the caller's
    // catch.
    fail("Job handler not found: " + error.message());
  }
  entities::tavrin_jobs::Model job = std::move(*claim.job);
  return make_execution(worker, std::move(claim), std::move(job), std::move(runnable));
}

}  // namespace

std::unique_ptr<worker::Execution> drain_one(worker::Worker& worker) {
  const std::shared_ptr<context::AppContext>& ctx = worker.context();
  std::optional<transitions::ClaimedJob> claim;
  try {
    claim = worker::claim_job(*ctx, worker.process_id());
  } catch (const TavrinError& error) {
    fail("No ready job to claim: " + error.message());
  }
  if (!claim) fail(kNoReadyJob);
  try {
    // *claim is copied into execution_for(), so the catch below still holds the row to return.
    return execution_for(worker, *claim);
  } catch (...) {
    return_claims(worker, {*claim});
    throw;
  }
}

std::vector<std::unique_ptr<worker::Execution>> drain_batch(worker::Worker& worker, std::uint64_t n) {
  const std::shared_ptr<context::AppContext>& ctx = worker.context();
  std::vector<transitions::ClaimedJob> claims;
  try {
    // Rows that the batch claim hands to the callback as surplus go back at once instead of being
    // handed out.
    claims = worker::claim_jobs(*ctx, *worker.exclusive_owner(), worker.process_id(), n,
                                [&](std::vector<worker::ClaimedRow> surplus) { return_claims(worker, std::move(surplus)); });
  } catch (const TavrinError& error) {
    fail("claim_jobs failed: " + error.message());
  }
  std::vector<std::unique_ptr<worker::Execution>> executions;
  executions.reserve(claims.size());
  try {
    for (const auto& claim : claims) executions.push_back(execution_for(worker, claim));
  } catch (...) {
    // The exclusive ownership of every claim is released, and the Executions built so far are
    // destroyed, before any row is returned.
    for (const auto& claim : claims) worker.exclusive_owner()->release(claim.id);
    executions.clear();
    return_claims(worker, std::vector<worker::ClaimedRow>(claims.begin(), claims.end()));
    throw;
  }
  return executions;
}

std::unique_ptr<worker::Execution> make_execution(worker::Worker& worker, worker::ClaimedRow claim,
                                                  entities::tavrin_jobs::Model job,
                                                  std::shared_ptr<const context::Runnable> runnable) {
  auto execution = std::make_unique<worker::Execution>(worker.context(), worker.exclusive_owner(), std::move(claim),
                                                       std::move(job), std::move(runnable));
  execution->set_idle_notify(worker.idle_notify());
  // Both drain paths end here, so every Execution is entered in the ledger under its claimed row's
  // id.
  worker.context()->ledger_set(execution->claimed().id, context::ClaimState::HandedOut);
  return execution;
}

void return_claims(worker::Worker& worker, std::vector<worker::ClaimedRow> rows) {
  if (rows.empty()) return;
  // release_claimed_batch() yields the rows it could not give back; only those stay with this
  // process.
  std::vector<worker::ClaimedRow> kept =
      transitions::release_claimed_batch(*worker.context(), *worker.exclusive_owner(), rows);
  // Dispatched while they wait: this process still holds them.
  for (const auto& row : kept) worker.context()->ledger_set(row.id, context::ClaimState::Dispatched);
  worker.stash_dispatch_retry(std::move(kept));
}

}  // namespace tavrin::client
