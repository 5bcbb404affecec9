// GET /workers: every registered process, newest first.
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/page.hpp"
#include "control_plane/worker_rows.hpp"
#include "query_builder/dashboard_processes.hpp"

namespace tavrin::control_plane {

namespace {
struct WorkersPage {
  static constexpr const char* target = "tavrin::control_plane::handlers::workers";
};
}  // namespace

// Rows keep the order that newest_first returns. `now` is read again for each row, so each
// heartbeat is compared with the moment its own row was built.
http::Response workers(const ControlPlane& plane) {
  return serve_page(plane, page_log<WorkersPage>, "workers.html", [&](db::Connection& conn) -> PageRead {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& process : query_builder::dashboard_processes::newest_first(conn, plane.ctx().table_config))
      rows.push_back(worker_row(process, db::now_utc(), plane.ctx().settings.process_alive_threshold));
    // Only the rows and the active navigation entry are set here; serve_page adds the layout keys
    // afterwards.
    return nlohmann::json{{"workers", std::move(rows)}, {"active_page", "workers"}};
  });
}

}  // namespace tavrin::control_plane
