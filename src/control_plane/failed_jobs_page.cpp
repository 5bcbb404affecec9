// GET /failed-jobs: the failed executions, newest failure first.
#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"

namespace tavrin::control_plane {
namespace {

// Traits read by serve_counted_list: the log target, the path, the noun, a redirect when the page
// number lies past the last page, and logging of the counts.
struct FailedList {
  static constexpr const char* target = "tavrin::control_plane::handlers::failed_jobs";
  static constexpr std::string_view path = "failed-jobs";
  static constexpr std::string_view noun = "failed";
  static constexpr auto past_last = list_page::PastLastPage::redirect;
  static constexpr bool logs_counts = true;
};

}  // namespace

http::Response failed_jobs(const ControlPlane& plane, const models::Pagination& pagination) {
  const auto& tables = plane.ctx().table_config;
  const auto read_rows = [&](db::Connection& conn) {
    const auto failures = query_builder::dashboard_lists::failed_page(
        conn, tables, list_page::filter_of(pagination), list_page::window_of(pagination.page, plane.page_size()));
    std::vector<std::int64_t> job_ids;
    for (const auto& failure : failures) job_ids.push_back(failure.job_id);
    // The jobs for the whole page are fetched in one call and looked up by id below.
    const auto jobs = list_page::jobs_by_id(conn, tables, job_ids);

    nlohmann::json rows = nlohmann::json::array();
    for (const auto& failure : failures) {
      const auto found = jobs.find(failure.job_id);
      if (found == jobs.end()) continue;  // discarded in the meantime
      const auto& job = found->second;
      // A failure with no stored error text shows as an empty string.
      rows.push_back(models::FailedJobInfo{job.id, job.queue_name, job.class_name, job.priority,
                                           failure.error.value_or(""),
                                           ControlPlane::format_naive_datetime(failure.created_at)});
    }
    return rows;
  };
  // Counts the failed executions for the pager, filtered by class and queue name only.
  const auto count_rows = [&](db::Connection& conn) {
    return query_builder::failed_executions::count_all(
        conn, tables, {.class_name = pagination.class_name, .queue_name = pagination.queue_name});
  };
  return list_page::serve_counted_list<FailedList>(plane, pagination, read_rows, count_rows);
}

}  // namespace tavrin::control_plane
