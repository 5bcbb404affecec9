// GET /finished-jobs: the most recently finished jobs first. Finished jobs
// are many, so the list is never counted: one row past the page tells
// whether another page follows.
#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"

namespace tavrin::control_plane {
namespace {

// Only the log target is needed, because this list goes through serve_page rather than the counted
// list.
struct FinishedList {
  static constexpr const char* target = "tavrin::control_plane::handlers::finished_jobs";
};

}  // namespace

http::Response finished_jobs(const ControlPlane& plane, const models::Pagination& pagination) {
  return serve_page(plane, page_log<FinishedList>, "finished-jobs.html", [&](db::Connection& conn) -> PageRead {
    const auto fetch_started = std::chrono::steady_clock::now();
    // The extra argument of window_of asks for one row past the page size.
    auto jobs =
        query_builder::dashboard_lists::finished_page(conn, plane.ctx().table_config, list_page::filter_of(pagination),
                                                      list_page::window_of(pagination.page, plane.page_size(), 1));
    // With a page size of 25, a 26th row means another page exists; that row is then cut off so
    // only 25 are shown.
    const bool has_next = jobs.size() > plane.page_size();
    if (has_next) jobs.resize(plane.page_size());
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& job : jobs) {
      // Rows with no finish time are skipped, so a page can show fewer rows than the page size.
      if (!job.finished_at) continue;
      // The duration is the finish time minus the creation time, in whole seconds.
      rows.push_back(models::FinishedJobInfo{
          job.id, job.queue_name, job.class_name, job.priority, ControlPlane::format_naive_datetime(job.created_at),
          ControlPlane::format_naive_datetime(*job.finished_at),
          list_page::duration_text(list_page::whole_seconds(*job.finished_at, job.created_at))});
    }
    // The shared list context is built on the same connection, and the rows and has_next are added
    // to it afterwards.
    nlohmann::json context = list_page::list_context(plane, pagination, "finished-jobs", conn);
    TAVRIN_LOG_DEBUG(FinishedList::target, "Fetched finished jobs in {}", list_page::elapsed_since(fetch_started));
    TAVRIN_LOG_INFO(FinishedList::target, "Found {} finished jobs", rows.size());
    context["finished_jobs"] = std::move(rows);
    context["has_next"] = has_next;
    return context;
  });
}

}  // namespace tavrin::control_plane
