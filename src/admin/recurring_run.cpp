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
void notify_queue(const context::AppContext& ctx, const std::string& queue, Through through) {
  if (!notify::should_send_notify(ctx, queue)) return;
  try {
    auto conn = pool_of(ctx, through)->acquire();
    notify::send_notify(ctx.app_name, *conn, queue);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
}

// The run of one task: the enqueue on its own connection (the lookup's went
// back first), then the wake-up of its queue.
std::optional<std::string> run_task(const context::AppContext& ctx, const std::string& key,
                                    const query_builder::admin_recurring::Task& task, Through through) {
  const auto queue = with_failure(fmt::format("Failed to enqueue recurring task {}: ", key), [&] {
    return recurring::enqueue_job(*pool_of(ctx, through), ctx, recurring_entry(key, task), db::now_utc());
  });
  if (queue) notify_queue(ctx, *queue, through);
  return queue;
}

}  // namespace

bool run_recurring_now(const context::AppContext& ctx, const std::string& key) {
  const auto tables = ctx.table_config;
  const auto task = with_connection(ctx, fmt::format("Failed to look up recurring task {}: ", key),
                                    [&](db::Connection& conn) {
                                      return query_builder::admin_recurring::find_by_key(conn, tables, key);
                                    });
  return task && run_task(ctx, key, *task, Through::client_pool);
}

std::optional<TaskRun> run_recurring_task(const context::AppContext& ctx, std::int64_t id, Through through) {
  const auto tables = ctx.table_config;
  const auto found = with_connection(
      ctx, fmt::format("Failed to look up recurring task {}: ", id),
      [&](db::Connection& conn) { return query_builder::admin_recurring::find_by_id(conn, tables, id); }, through);
  if (!found) return std::nullopt;
  auto queue = run_task(ctx, found->key, found->task, through);
  return TaskRun{found->key, found->task.class_name.value_or(""), std::move(queue)};
}

}  // namespace tavrin::admin
