// GET /queues/:name: one queue's state and its ready jobs, a page at a time.
#include <unordered_map>

#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"
#include "control_plane/models.hpp"
#include "control_plane/page.hpp"
#include "query_builder/admin_pauses.hpp"
#include "query_builder/dashboard_queues.hpp"
#include "query_builder/jobs.hpp"

namespace tavrin::control_plane {
namespace {

struct QueueDetailsPage {
  static constexpr const char* target = "tavrin::control_plane::handlers::queues";
};

// Fetches the jobs of the whole page in one query by their ids, then emits them in the order of
// the ready rows. A ready row whose job is missing from the result is dropped, so a page can show
// fewer than a full page of jobs.
std::vector<models::QueueJobInfo> queue_jobs(db::Connection& conn, const query_builder::TableConfig& tables,
                                             const std::vector<entities::tavrin_ready_executions::Model>& ready) {
  std::vector<std::int64_t> ids;
  ids.reserve(ready.size());
  for (const auto& row : ready) ids.push_back(row.job_id);
  std::unordered_map<std::int64_t, entities::tavrin_jobs::Model> jobs;
  // An empty page issues no job query at all.
  if (!ids.empty())
    for (auto& job : query_builder::jobs::find_by_ids(conn, tables, ids)) jobs.emplace(job.id, std::move(job));
  std::vector<models::QueueJobInfo> out;
  for (const auto& row : ready) {
    const auto it = jobs.find(row.job_id);
    if (it == jobs.end()) continue;  // claimed or gone between the two reads
    const auto& job = it->second;
    out.push_back({job.id, job.class_name, job.priority, ControlPlane::format_naive_datetime(job.created_at)});
  }
  return out;
}

}  // namespace

http::Response queue_details(const ControlPlane& plane, const std::string& name, const models::Pagination& query) {
  return serve_page(plane, page_log<QueueDetailsPage>, "queue-details.html", [&](db::Connection& conn) -> PageRead {
    const auto& tables = plane.ctx().table_config;
    const std::uint64_t page = query.page;
    const auto window = list_page::window_of(page, plane.page_size());
    // The queue counts as paused when a pause row exists for this name. The count and the page are
    // separate statements, so total_jobs can differ from the rows shown if jobs change between the
    // two reads.
    const bool paused = query_builder::admin_pauses::find_by_queue_name(conn, tables, name).has_value();
    const std::int64_t total = query_builder::dashboard_queues::count_ready(conn, tables, name);
    const auto ready = query_builder::dashboard_queues::ready_page(conn, tables, name, window.limit, window.offset);
    const auto jobs = queue_jobs(conn, tables, ready);

    // `page` comes from Pagination and is at least 1, so prev_page never drops below 1. A page
    // past the last one is clamped for navigation: page 5 of 3 gives prev_page 4, next_page 3 and
    // has_next false.
    const std::uint64_t pages = list_page::total_pages(total, plane.page_size());
    return nlohmann::json{{"queue_name", name},
                          {"queue_status", paused ? "paused" : "active"},
                          {"jobs", jobs},
                          {"current_page", page},
                          {"total_pages", pages},
                          {"total_jobs", total},
                          {"has_prev", page > 1},
                          {"has_next", page < pages},
                          {"prev_page", page > 1 ? page - 1 : 1},
                          {"next_page", page < pages ? page + 1 : pages},
                          {"active_page", "queues"}};
  });
}

}  // namespace tavrin::control_plane
