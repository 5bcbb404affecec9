// GET /blocked-jobs: the jobs waiting for a concurrency slot, newest block first.
#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"

namespace tavrin::control_plane {
namespace {

// The fixed settings this page passes to list_page::serve_counted_list as its template argument.
// past_last picks the redirect behaviour for a page number beyond the last one.
struct BlockedList {
  static constexpr const char* target = "tavrin::control_plane::handlers::blocked_jobs";
  static constexpr std::string_view path = "blocked-jobs";
  static constexpr std::string_view noun = "blocked";
  static constexpr auto past_last = list_page::PastLastPage::redirect;
  static constexpr bool logs_counts = true;
};

}  // namespace

http::Response blocked_jobs(const ControlPlane& plane, const models::Pagination& pagination) {
  const auto& tables = plane.ctx().table_config;
  // Reads one window of blocked rows, then fetches their jobs in a single lookup by id and joins
  // the two in memory.
  const auto read_rows = [&](db::Connection& conn) {
    const auto blocks = query_builder::dashboard_lists::blocked_page(
        conn, tables, list_page::filter_of(pagination), list_page::window_of(pagination.page, plane.page_size()));
    // Taken once, so every row's waiting time is measured against the same instant.
    const db::Timestamp now = db::now_utc();
    std::vector<std::int64_t> job_ids;
    for (const auto& block : blocks) job_ids.push_back(block.job_id);
    const auto jobs = list_page::jobs_by_id(conn, tables, job_ids);

    nlohmann::json rows = nlohmann::json::array();
    for (const auto& block : blocks) {
      const auto found = jobs.find(block.job_id);
      // A blocked row whose job the lookup did not return is dropped, so a page can hold fewer
      // rows than its window.
      if (found == jobs.end()) continue;
      const auto& job = found->second;
      rows.push_back(models::BlockedJobInfo{block.id, job.id, block.queue_name, job.class_name, job.priority,
                                            block.concurrency_key,
                                            ControlPlane::format_naive_datetime(block.created_at),
                                            list_page::duration_text(list_page::whole_seconds(now, block.created_at)),
                                            ControlPlane::format_naive_datetime(block.expires_at)});
    }
    return rows;
  };
  // The total uses only the class and queue filters and ignores the window, so it counts every
  // matching blocked row.
  const auto count_rows = [&](db::Connection& conn) {
    return query_builder::blocked_executions::count_all(conn, tables, pagination.class_name, pagination.queue_name);
  };
  return list_page::serve_counted_list<BlockedList>(plane, pagination, read_rows, count_rows);
}

}  // namespace tavrin::control_plane
