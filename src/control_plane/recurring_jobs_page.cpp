// GET /recurring-jobs: the recurring tasks.
#include "control_plane/handlers.hpp"
#include "control_plane/list_page.hpp"
#include "control_plane/models.hpp"
#include "control_plane/page.hpp"
#include "logging/log.hpp"
#include "query_builder/dashboard_recurring.hpp"

namespace tavrin::control_plane {
namespace {

// This target is shared by the page's timing message and by RecurringPage's member.
constexpr const char* kRecurringTarget = "tavrin::control_plane::handlers::recurring_jobs";

// RecurringPage is passed only as page_log's type argument, and its one member is the log target.
struct RecurringPage {
  static constexpr const char* target = kRecurringTarget;
};

}  // namespace

http::Response recurring_jobs(const ControlPlane& plane) {
  return serve_page(plane, page_log<RecurringPage>, "recurring-jobs.html", [&](db::Connection& conn) -> PageRead {
    const auto start = std::chrono::steady_clock::now();
    std::vector<models::RecurringTaskInfo> rows;
    // The rows returned here are temporaries, so their strings are moved into RecurringTaskInfo,
    // while id and priority are copied. The two trailing fields are left empty on this page.
    for (auto& task : query_builder::dashboard_recurring::tasks(conn, plane.ctx().table_config))
      rows.push_back({task.id, std::move(task.key), std::move(task.class_name), std::move(task.schedule),
                      std::move(task.queue_name), task.priority, std::move(task.description), std::nullopt,
                      std::nullopt});
    // The timing covers both the query and the copy into rows.
    TAVRIN_LOG_DEBUG(kRecurringTarget, "Fetched recurring tasks in {}", list_page::elapsed_since(start));
    // No pagination keys are sent, because the task list is not paged.
    return nlohmann::json{{"recurring_tasks", rows}, {"active_page", "recurring-jobs"}};
  });
}

}  // namespace tavrin::control_plane
