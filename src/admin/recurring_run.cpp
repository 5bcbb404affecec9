#include "admin/recurring_run.hpp"

#include <fmt/format.h>

#include "admin/call.hpp"
#include "admin/recurring_entry.hpp"
#include "notify/sender.hpp"
#include "query_builder/admin_recurring.hpp"
#include "recurring/enqueue_job.hpp"

namespace tavrin::admin {
namespace {

// Wakes the queue's idle workers; a failed send is the sender's to log and
// changes nothing of the run.
void notify_queue(const context::AppContext& ctx, db::Pool& pool, const std::string& queue) {
  if (!notify::should_send_notify(ctx, queue)) return;
  try {
    auto conn = pool.acquire();
    notify::send_notify(ctx.app_name, *conn, queue);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
}

// The run of one task: the enqueue on its own connection (the lookup's went
// back first), then the wake-up of its queue.
std::optional<std::string> run_task(const context::AppContext& ctx, db::Pool& pool, const std::string& key,
                                    const query_builder::admin_recurring::Task& task) {
  auto queue = recurring::enqueue_job(pool, ctx, recurring_entry(key, task), db::now_utc());
  if (queue) notify_queue(ctx, pool, *queue);
  return queue;
}

}  // namespace

bool run_recurring_now(const context::AppContext& ctx, const std::string& key) {
  const auto tables = ctx.table_config;
  const auto task = with_connection(ctx, fmt::format("Failed to look up recurring task {}: ", key),
                                    [&](db::Connection& conn) {
                                      return query_builder::admin_recurring::find_by_key(conn, tables, key);
                                    });
  return task && with_failure(fmt::format("Failed to enqueue recurring task {}: ", key),
                              [&] { return run_task(ctx, *ctx.get_db(), key, *task); });
}

std::optional<TaskRun> run_recurring_task(const context::AppContext& ctx, db::Pool& pool, std::int64_t id) {
  const auto found = query_builder::admin_recurring::find_by_id(*pool.acquire(), ctx.table_config, id);
  if (!found) return std::nullopt;
  auto queue = run_task(ctx, pool, found->key, found->task);
  return TaskRun{found->key, found->task.class_name.value_or(""), std::move(queue)};
}

}  // namespace tavrin::admin
