// GET /scheduled-jobs: the scheduled executions of unfinished jobs, soonest due first.
#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"

namespace tavrin::control_plane {
namespace {

// The traits serve_counted_list reads for this page: its log target, path segment and noun,
// not_found for a page past the last one, and no logging of counts.
struct ScheduledList {
  static constexpr const char* target = "tavrin::control_plane::handlers::scheduled_jobs";
  static constexpr std::string_view path = "scheduled-jobs";
  static constexpr std::string_view noun = "scheduled";
  static constexpr auto past_last = list_page::PastLastPage::not_found;
  static constexpr bool logs_counts = false;
};

}  // namespace

// Both lambdas capture the same filter, so the rows of the page and the total count are drawn from
// one filter; serve_counted_list decides when each runs on the connection it passes.
http::Response scheduled_jobs(const ControlPlane& plane, const models::Pagination& pagination) {
  const auto& tables = plane.ctx().table_config;
  const auto filter = list_page::filter_of(pagination);
  const auto read_rows = [&](db::Connection& conn) {
    nlohmann::json rows = nlohmann::json::array();
    // The window is cut from the requested page and the plane's page size; the rows keep the
    // query's order and are not re-sorted here.
    for (const auto& row : query_builder::dashboard_lists::scheduled_page(
             conn, tables, filter, list_page::window_of(pagination.page, plane.page_size()))) {
      // db::now_utc() is read again for every row, so time_until of each row is measured against
      // its own reading of the clock.
      rows.push_back(models::ScheduledJobInfo{row.execution_id, row.job_id, row.queue_name, row.class_name,
                                              row.priority, ControlPlane::format_naive_datetime(row.created_at),
                                              ControlPlane::format_naive_datetime(row.scheduled_at),
                                              list_page::time_until(row.scheduled_at, db::now_utc())});
    }
    return rows;
  };
  const auto count_rows = [&](db::Connection& conn) {
    return query_builder::dashboard_lists::scheduled_count(conn, tables, filter);
  };
  return list_page::serve_counted_list<ScheduledList>(plane, pagination, read_rows, count_rows);
}

}  // namespace tavrin::control_plane
