// GET /in-progress-jobs: the claimed jobs, newest claim first, with the
// process that holds each.
#include <fmt/format.h>

#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"

namespace tavrin::control_plane {
namespace {

// Traits for serve_counted_list. Unlike the failed list, a page number past the last page answers
// 404 instead of redirecting.
struct InProgressList {
  static constexpr const char* target = "tavrin::control_plane::handlers::in_progress_jobs";
  static constexpr std::string_view path = "in-progress-jobs";
  static constexpr std::string_view noun = "in-progress";
  static constexpr auto past_last = list_page::PastLastPage::not_found;
  static constexpr bool logs_counts = true;
};

// "host:pid" of the holding process; "pid:{id}" once its row is gone.
std::string worker_info(const std::optional<std::int64_t>& process_id,
                        const std::map<std::int64_t, query_builder::processes::Model>& processes) {
  // A claim with no process id shows as "unknown". A process found without a hostname shows as
  // "unknown:" followed by its pid.
  if (!process_id) return "unknown";
  const auto found = processes.find(*process_id);
  if (found == processes.end()) return fmt::format("pid:{}", *process_id);
  return fmt::format("{}:{}", found->second.hostname.value_or("unknown"), found->second.pid);
}

}  // namespace

http::Response in_progress_jobs(const ControlPlane& plane, const models::Pagination& pagination) {
  const auto& tables = plane.ctx().table_config;
  const auto read_rows = [&](db::Connection& conn) {
    const auto claims = query_builder::dashboard_lists::claimed_page(
        conn, tables, list_page::filter_of(pagination), list_page::window_of(pagination.page, plane.page_size()));
    std::vector<std::int64_t> job_ids;
    std::vector<std::int64_t> process_ids;
    for (const auto& claim : claims) {
      job_ids.push_back(claim.job_id);
      // Claims without a process id add no entry, so the process lookup asks only for ids the
      // claims carry.
      if (claim.process_id) process_ids.push_back(*claim.process_id);
    }
    std::map<std::int64_t, query_builder::processes::Model> processes;
    for (auto& process : query_builder::dashboard_lists::processes_by_ids(conn, tables, process_ids))
      processes.emplace(process.id, std::move(process));
    // One instant is used for the whole page, so every claim's running time is measured against
    // the same now.
    const db::Timestamp now = db::now_utc();
    const auto jobs = list_page::jobs_by_id(conn, tables, job_ids);

    nlohmann::json rows = nlohmann::json::array();
    for (const auto& claim : claims) {
      const auto found = jobs.find(claim.job_id);
      // A claim whose job row is missing is left out of the page.
      if (found == jobs.end()) continue;
      const auto& job = found->second;
      // Each row carries both the claim's id and the job's id. The running time is now minus the
      // claim's creation, in whole seconds.
      rows.push_back(models::InProgressJobInfo{
          claim.id, claim.job_id, job.queue_name, job.class_name, job.priority,
          worker_info(claim.process_id, processes), ControlPlane::format_naive_datetime(claim.created_at),
          list_page::duration_text(list_page::whole_seconds(now, claim.created_at))});
    }
    return rows;
  };
  // The pager's count filters by class and queue name only.
  const auto count_rows = [&](db::Connection& conn) {
    return query_builder::claimed_executions::count_all(conn, tables, pagination.class_name, pagination.queue_name);
  };
  return list_page::serve_counted_list<InProgressList>(plane, pagination, read_rows, count_rows);
}

}  // namespace tavrin::control_plane
