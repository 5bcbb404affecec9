// GET /recurring-jobs/schedule: the fragment of the tasks' last and next run
// times that the recurring page refreshes.
#include "context/scheduled_entry.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/page.hpp"
#include "error/error.hpp"
#include "query_builder/dashboard_recurring.hpp"

namespace tavrin::control_plane {
namespace {

struct RecurringSchedulePage {
  static constexpr const char* target = "tavrin::control_plane::handlers::recurring_jobs";
};

}  // namespace

std::optional<std::string> ControlPlane::calculate_next_run(std::string_view schedule, db::Timestamp now) {
  try {
    // The scheduler's own reading and zone, so the page shows when it really runs.
    const auto next = context::parse_schedule(schedule).next_after(now, cron::Zone::Local);
    if (!next) return std::nullopt;
    return ControlPlane::format_naive_datetime(*next);
  } catch (const TavrinError&) {
    return std::nullopt;
  }
}

http::Response recurring_jobs_schedule(const ControlPlane& plane) {
  const auto read = [&](db::Connection& conn) -> PageRead {
    const db::Timestamp now = db::now_utc();
    nlohmann::json times = nlohmann::json::array();
    for (const auto& task : query_builder::dashboard_recurring::task_times(conn, plane.ctx().table_config)) {
      times.push_back({{"id", task.id},
                       {"last_run_at", ControlPlane::format_optional_datetime(task.last_run_at)},
                       {"next_run_at", ControlPlane::calculate_next_run(task.schedule, now)}});
    }
    return nlohmann::json{{"times", std::move(times)}};
  };
  return serve_page(plane, page_log<RecurringSchedulePage>, "recurring-jobs-schedule.html", read);
}

}  // namespace tavrin::control_plane
