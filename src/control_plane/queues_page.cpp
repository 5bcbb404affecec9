// GET /queues: every known queue with its ready count, pause state and limit.
#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"
#include "control_plane/page.hpp"
#include "control_plane/queue_rows.hpp"
#include "logging/log.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/ready_executions.hpp"

namespace tavrin::control_plane {
namespace {

// This target is shared by the page's timing messages and by QueuesPage, so every log line for
// this page carries the same target.
constexpr const char* kQueuesTarget = "tavrin::control_plane::handlers::queues";

// QueuesPage is passed only as page_log's type argument, and its one member is the log target.
struct QueuesPage {
  static constexpr const char* target = kQueuesTarget;
};

using Clock = std::chrono::steady_clock;

}  // namespace

http::Response queues(const ControlPlane& plane, const models::Pagination& query) {
  return serve_page(plane, page_log<QueuesPage>, "queues.html", [&](db::Connection& conn) -> PageRead {
    const auto fetch_start = Clock::now();
    // Only the cached queue names produce rows, so a queue that is not yet in that cache stays off
    // the page even if it has ready jobs.
    const std::vector<std::string> known = plane.cached_filter_options(FilterKind::QueueNames, conn);
    const auto ready = query_builder::ready_executions::count_by_queue(conn, plane.ctx().table_config);
    TAVRIN_LOG_DEBUG(kQueuesTarget, "Fetched jobs in {}", list_page::elapsed_since(fetch_start));

    const auto paused_start = Clock::now();
    const auto paused = query_builder::pauses::find_all_queue_names(conn, plane.ctx().table_config);
    TAVRIN_LOG_DEBUG(kQueuesTarget, "Fetched paused queues in {}", list_page::elapsed_since(paused_start));

    const auto process_start = Clock::now();
    // The concurrency limits come from settings rather than the database, so a queue with no
    // configured entry shows no limit.
    auto rows = queue_rows(known, ready, paused, plane.ctx().settings.experimental_queue_concurrency);
    // The status filter runs after the join and compares strings exactly against "active" or
    // "paused", so any other value leaves an empty list.
    if (query.status) std::erase_if(rows, [&](const models::QueueInfo& row) { return row.status != *query.status; });
    TAVRIN_LOG_DEBUG(kQueuesTarget, "Processed queue data in {}", list_page::elapsed_since(process_start));
    // Every row is on one page: total_pages is always 1 and current_page_num just echoes the
    // request.
    return nlohmann::json{
        {"current_page_num", query.page}, {"total_pages", 1}, {"queues", rows}, {"active_page", "queues"}};
  });
}

}  // namespace tavrin::control_plane
