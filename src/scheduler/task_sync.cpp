/*
 * Mirrors the parsed schedule into the recurring-tasks table. Each entry gets its task name as
 * key, becomes a row through static_task and is upserted in its own transaction with deadlock
 * retries. Then one statement on a pooled connection removes the rows whose key was not upserted,
 * through delete_static_except. A DbError from any step is rethrown through from_db_failure, and
 * the entries come back in upsert order.
 */
#include "scheduler/task_sync.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/recurring_tasks.hpp"
#include "recurring/task_arguments.hpp"

namespace tavrin::scheduler {
namespace {

// Precondition: entry.key is set, because it is dereferenced here. Args with no JSON form surface
// as std::invalid_argument and are rethrown as a Config error that names the task. A missing
// priority is stored as 0.
query_builder::recurring_tasks::StaticTask static_task(const context::ScheduledEntry& entry) {
  std::string arguments;
  try {
    arguments = recurring::task_arguments_json(entry.args).dump();
  } catch (const std::invalid_argument& error) {
    throw TavrinError::config(fmt::format("Failed to serialize args for task '{}': {}", *entry.key, error.what()));
  }
  return {.key = *entry.key,
          .schedule = entry.schedule,
          .class_name = entry.class_name,
          .arguments = std::move(arguments),
          .queue_name = entry.queue,
          .priority = entry.priority.value_or(0)};
}

// Joins the debug strings inside brackets. Two entries give "[e0, e1]" and none gives "[]".
std::string entries_debug(const std::vector<context::ScheduledEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + context::debug_string(entries[i]);
  return out + "]";
}

}  // namespace

std::vector<context::ScheduledEntry> sync_tasks_to_db(db::Pool& pool, const query_builder::TableConfig& tables,
                                                      Schedule schedule) {
  std::vector<context::ScheduledEntry> synced;
  std::vector<std::string> keys;
  try {
    for (TaskMap& tasks : schedule) {
      for (auto& [name, entry] : tasks) {
        // This must come before static_task, which reads the key, and it also makes the returned
        // entry carry its name.
        entry.key = name;
        const auto task = static_task(entry);
        const std::uint64_t affected = db::run_transaction(
            pool,
            [&](db::Connection& conn) {
              return query_builder::recurring_tasks::upsert_static(conn, tables, task, db::now_utc());
            },
            {.retry = &db::retry_deadlocks()});
        TAVRIN_LOG_TRACE("tavrin::scheduler", "Upsert task: {} ({} rows affected)", name, affected);
        keys.push_back(name);
        synced.push_back(std::move(entry));
      }
    }
    // This runs only after the loop, so keys holds every upserted name. A failed upsert skips it,
    // and then no row is deleted.
    auto conn = pool.acquire();
    const std::uint64_t removed = query_builder::recurring_tasks::delete_static_except(*conn, tables, keys);
    if (removed > 0) {
      TAVRIN_LOG_INFO("tavrin::scheduler", "Removed {} stale recurring task(s) from database", removed);
    }
  } catch (const db::DbError& error) {
    // Config errors from static_task are not DbError, so they pass through unchanged.
    throw from_db_failure(error);
  }
  TAVRIN_LOG_TRACE("tavrin::scheduler", "Scheduled: {}", entries_debug(synced));
  return synced;
}

}  // namespace tavrin::scheduler
