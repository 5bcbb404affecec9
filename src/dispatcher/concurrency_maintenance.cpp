/*
 * Runs one concurrency maintenance pass on the caller's connection. Expired semaphores are deleted
 * first. Then up to a limit of expired blocked keys are read, and each key that is not full gets
 * its next blocked job released in a transaction of its own. The per-key functions throw;
 * run_concurrency_maintenance logs their failures in a structural debug form.
 */
#include "dispatcher/concurrency_maintenance.hpp"

#include <vector>

#include "db/transaction.hpp"
#include "error/debug_text.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/blocked_executions.hpp"
#include "query_builder/concurrency_maintenance.hpp"
#include "query_builder/jobs.hpp"
#include "transitions/release_next_blocked.hpp"

namespace tavrin::dispatcher {
namespace {

namespace blocked = query_builder::blocked_executions;
namespace semaphores = query_builder::semaphores;

// The structural form the maintenance logs an error in.
std::string debug_form(const std::exception& error) {
  // TavrinError prints its own form, a DbError is first wrapped as a database TavrinError, and any
  // other exception is shown as its quoted message.
  if (const auto* tavrin = dynamic_cast<const TavrinError*>(&error)) return tavrin->debug_string();
  if (const auto* db_error = dynamic_cast<const db::DbError*>(&error))
    return TavrinError::database(*db_error).debug_string();
  return debug_quoted(error.what());
}

std::string debug_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(keys[i]);
  }
  return out + "]";
}

}  // namespace

void run_concurrency_maintenance(const context::AppContext& ctx, db::Connection& conn, std::uint64_t key_limit,
                                 db::Timestamp now) {
  try {
    const auto deleted = semaphores::delete_expired(conn, ctx.table_config, now);
    if (deleted > 0) TAVRIN_LOG_INFO("tavrin::dispatcher", "Cleaned up {} expired semaphores", deleted);
  } catch (const db::DbError& e) {
    TAVRIN_LOG_WARN("tavrin::dispatcher", "Error cleaning up expired semaphores: {}", debug_form(e));
    // A failed cleanup ends the pass, so unblocking waits for the next one.
    return;
  }
  try {
    unblock_blocked_executions(ctx, conn, key_limit, now);
  } catch (const std::exception& e) {
    TAVRIN_LOG_WARN("tavrin::dispatcher", "Error unblocking blocked executions: {}", debug_form(e));
  }
}

std::uint64_t unblock_blocked_executions(const context::AppContext& ctx, db::Connection& conn,
                                         std::uint64_t key_limit, db::Timestamp now) {
  const auto keys = blocked::find_expired_keys(conn, ctx.table_config, key_limit, now);
  if (keys.empty()) {
    TAVRIN_LOG_TRACE("tavrin::dispatcher", "No expired concurrency keys found to unblock");
    return 0;
  }
  TAVRIN_LOG_INFO("tavrin::dispatcher", "Found {} expired concurrency keys to unblock: {}", keys.size(),
                  debug_list(keys));
  // A full key waits for a slot to come back or for its semaphore to expire.
  const auto values = semaphores::find_values_by_keys(conn, ctx.table_config, keys);
  std::uint64_t released = 0;
  for (const auto& key : keys) {
    const auto it = values.find(key);
    // A key with no semaphore row is tried; one whose value is 0 or less has no free slot. With
    // values {a: 0, b: 2} and keys a, b and c, only b and c are tried.
    if (it != values.end() && it->second <= 0) continue;
    // Each release commits on its own, so an exception here leaves the earlier releases in place
    // and skips the remaining keys.
    if (release_one(ctx, conn, key, now)) ++released;
  }
  return released;
}

bool release_one(const context::AppContext& ctx, db::Connection& conn, const std::string& key, db::Timestamp now) {
  const auto& tables = ctx.table_config;
  std::optional<blocked::Model> next;
  // No retry policy is given: a failure ends this key's attempt and propagates to the caller.
  const bool released = db::run_transaction(conn, [&](db::Connection& c) {
    // The slot is taken under the limit of the class of the job it goes to.
    next = blocked::find_one_by_key_for_update(c, tables, key, true);
    const auto job = next ? query_builder::jobs::find_by_id(c, tables, next->job_id) : std::nullopt;
    // When the job row is not found, the limit falls back to 1.
    const std::int32_t limit = job ? transitions::concurrency_terms(ctx, job->class_name).limit : 1;
    // Nothing is released without a locked blocked row. `next` lives outside the body so that its
    // job id can be logged after the commit.
    return next && transitions::release_next_blocked_job(ctx, c, key, limit, now);
  });
  if (released) {
    TAVRIN_LOG_INFO("tavrin::dispatcher", "Unblocked job {} for concurrency key: {}", next->job_id, key);
  } else if (next) {
    TAVRIN_LOG_TRACE("tavrin::dispatcher", "Failed to acquire semaphore for key: {} (no available slots)", key);
  }
  return released;
}

}  // namespace tavrin::dispatcher
