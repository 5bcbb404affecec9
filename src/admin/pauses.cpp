/*
 * Pauses and resumes queues by inserting and deleting rows in the pauses table, tells whether a
 * queue is paused, and lists the paused ones. The connection overloads do the work, each step
 * wrapped by with_failure so an error carries that step's message. The context overloads connect
 * first and then call them, or query through with_connection.
 */
#include "admin/pauses.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "admin/call.hpp"
#include "query_builder/admin_pauses.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/pauses.hpp"

namespace tavrin::admin {
namespace {

namespace pauses = query_builder::pauses;

}  // namespace

bool pause_queue(db::Connection& conn, const query_builder::TableConfig& tables, const std::string& queue_name) {
  return with_failure("Failed to pause queue: ",
                      [&] { return pauses::insert(conn, tables, queue_name, db::now_utc()) != 0; });
}

bool resume_queue(db::Connection& conn, const query_builder::TableConfig& tables, const std::string& queue_name) {
  return with_failure("Failed to resume queue: ", [&] {
    // The result is true only when the delete removed at least one row.
    return query_builder::admin_pauses::delete_by_queue_name(conn, tables, queue_name) > 0;
  });
}

std::uint64_t pause_all(db::Connection& conn, const query_builder::TableConfig& tables) {
  // Candidate queues come from the jobs table, so a queue with no jobs row is never paused here.
  const auto queues =
      with_failure("Failed to enumerate queues: ", [&] { return query_builder::jobs::get_queue_names(conn, tables); });
  const auto paused_list =
      with_failure("Failed to list paused queues: ", [&] { return pauses::find_all_queue_names(conn, tables); });
  // The paused names are read once into a set, so each queue is checked without another query.
  const std::set<std::string> paused(paused_list.begin(), paused_list.end());
  // Every pause row this call inserts gets the same timestamp.
  const db::Timestamp now = db::now_utc();
  std::uint64_t count = 0;
  for (const auto& queue : queues) {
    if (paused.contains(queue)) continue;
    // Each insert has its own message naming the queue. A failure stops the loop and keeps the
    // rows already inserted on this connection.
    const auto id = with_failure(fmt::format("Failed to pause queue {}: ", queue),
                                 [&] { return pauses::insert(conn, tables, queue, now); });
    // Only non-zero ids are counted: with queues a, b and c and b already paused, two inserts run,
    // and the count is 2 if both return ids.
    if (id != 0) ++count;
  }
  return count;
}

std::uint64_t resume_all(db::Connection& conn, const query_builder::TableConfig& tables) {
  return with_failure("Failed to resume all queues: ",
                      [&] { return query_builder::admin_pauses::delete_all(conn, tables); });
}

bool pause_queue(const context::AppContext& ctx, const std::string& queue_name) {
  // The pooled connection lives until the end of this statement and serves the whole call. A
  // failure to connect gives "Database connection failed" rather than the pause message.
  return pause_queue(*connect(ctx), ctx.table_config, queue_name);
}

bool resume_queue(const context::AppContext& ctx, const std::string& queue_name) {
  return resume_queue(*connect(ctx), ctx.table_config, queue_name);
}

bool queue_paused(const context::AppContext& ctx, const std::string& queue_name) {
  const auto tables = ctx.table_config;
  return with_connection(ctx, "Failed to check pause state: ", [&](db::Connection& conn) {
    return query_builder::admin_pauses::find_by_queue_name(conn, tables, queue_name).has_value();
  });
}

std::vector<std::string> paused_queues(const context::AppContext& ctx) {
  const auto tables = ctx.table_config;
  auto names = with_connection(ctx, "Failed to list paused queues: ",
                               [&](db::Connection& conn) { return pauses::find_all_queue_names(conn, tables); });
  // std::sort compares the names by their char values.
  std::sort(names.begin(), names.end());
  return names;
}

// pause_all's statements are not wrapped in a transaction here, so each commits by itself.
std::uint64_t pause_all(const context::AppContext& ctx) { return pause_all(*connect(ctx), ctx.table_config); }

std::uint64_t resume_all(const context::AppContext& ctx) { return resume_all(*connect(ctx), ctx.table_config); }

}  // namespace tavrin::admin
