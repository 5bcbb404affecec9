/*
 * Reaps one dead process. It deletes the process row, optionally only while the heartbeat is still
 * stale. If that delete removed a row, it lists the process's claims and fails each one through
 * fail_claimed_execution, counting those this call settled. A claim whose failing throws goes to
 * the caller's on_failure callback, and the loop moves on to the next claim. stale_cutoff turns an
 * alive threshold into the heartbeat time before which a process counts as stale.
 */
#include "transitions/reap_process.hpp"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "error/database_step.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/process_pruning.hpp"
#include "query_builder/processes.hpp"
#include "transitions/fail_claimed.hpp"

namespace tavrin::transitions {
namespace {

using Claim = entities::tavrin_claimed_executions::Model;

std::uint64_t delete_row(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id,
                         std::optional<db::Timestamp> stale_before) {
  if (stale_before) return query_builder::processes::delete_if_stale(conn, tables, id, *stale_before);
  return query_builder::processes::delete_by_id(conn, tables, id);
}

// True when this call failed the claim; false when someone else had already.
bool fail_claim(const context::AppContext& ctx, db::Connection& conn, const Claim& claim,
                std::string_view failure_text) {
  try {
    // The claim is stamped with the time of its own attempt, not one time shared by the whole
    // loop.
    return fail_claimed_execution(ctx, conn, claim, failure_text, db::now_utc());
  } catch (const db::DbError& error) {
    // Any DbError from the claim's transaction is rethrown as a Database TavrinError, so
    // reap_process can catch it per claim and keep going.
    throw TavrinError::database(error);  // body or commit alike, as a reaped claim's failure has always read
  }
}

}  // namespace

std::optional<ReapedClaims> reap_process(const context::AppContext& ctx, db::Connection& conn, std::int64_t process_id,
                                         std::optional<db::Timestamp> stale_before, std::string_view failure_text,
                                         const ClaimFailureLog& on_failure) {
  const query_builder::TableConfig& tables = ctx.table_config;
  // The delete is the gate. Zero rows means another reaper won or the process beat again, so no
  // claim is even listed.
  if (database_step([&] { return delete_row(conn, tables, process_id, stale_before); }) == 0) return std::nullopt;
  const std::vector<Claim> claims =
      database_step([&] { return query_builder::claimed_executions::find_by_process_id(conn, tables, process_id); });
  // listed counts every claim found. Claims whose failing threw or that someone else settled are
  // left out of failed, so failed never exceeds listed.
  ReapedClaims reaped{.listed = claims.size()};
  for (const Claim& claim : claims) {
    try {
      // A false return means another writer had already settled the claim; it is neither counted
      // nor reported.
      if (fail_claim(ctx, conn, claim, failure_text)) ++reaped.failed;
    } catch (const TavrinError& error) {
      on_failure(claim, error);
    }
  }
  return reaped;
}

db::Timestamp stale_cutoff(db::Timestamp now, Duration alive_threshold) {
  using namespace std::chrono;
  constexpr sys_days kEarliest = year{1} / January / 1;
  const auto reach = duration_cast<microseconds>(now - kEarliest);
  // Only whole seconds are compared, against the whole seconds between the earliest representable
  // date and now. A threshold equal to or beyond that span throws instead of producing an
  // unrepresentable timestamp.
  if (alive_threshold.secs >= static_cast<std::uint64_t>(duration_cast<seconds>(reach).count()))
    throw TavrinError::other(std::out_of_range(
        fmt::format("process_alive_threshold of {} s reaches before the earliest date-time", alive_threshold.secs)));
  // Seconds and nanoseconds are summed, then truncated to microseconds. For example, 30 s plus
  // 1500 ns subtracts 30000001 µs from now.
  return now - duration_cast<microseconds>(seconds(alive_threshold.secs) + nanoseconds(alive_threshold.nanos));
}

}  // namespace tavrin::transitions
