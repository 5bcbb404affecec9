// GET /workers: every registered process, newest first.
#include "control_plane/control_plane.hpp"
#include "control_plane/list_page.hpp"
#include "control_plane/worker_rows.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "logging/log.hpp"
#include "query_builder/dashboard_processes.hpp"

namespace tavrin::control_plane {

PageResult ControlPlane::workers() const {
  std::vector<entities::tavrin_processes::Model> processes;
  try {
    const auto start = std::chrono::steady_clock::now();
    db::PooledConnection conn = ctx_->dashboard_db()->acquire();
    TAVRIN_LOG_DEBUG("tavrin::control_plane::handlers::workers", "Database connection obtained in {}",
                     list_page::elapsed_since(start));
    processes = query_builder::dashboard_processes::newest_first(*conn, ctx_->table_config);
  } catch (const db::DbError& error) {
    return page_failure(error);
  }
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& process : processes)
    rows.push_back(worker_row(process, db::now_utc(), ctx_->settings.process_alive_threshold));
  nlohmann::json context = {{"workers", std::move(rows)}, {"active_page", "workers"}};
  return render_template("workers.html", context);
}

}  // namespace tavrin::control_plane
