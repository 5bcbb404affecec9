// The dashboard's route table. Routing is by path alone at the root; the base
// path only prefixes the links the pages build.
#include <stdexcept>

#include "control_plane/control_plane.hpp"
#include "control_plane/models.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/route_inputs.hpp"
#include "control_plane/static_file.hpp"

namespace tavrin::control_plane {

namespace {

// One line per route, in the table's order; a page or action joins the table
// when its handler lands.
void add_routes(http::Router& router, const std::shared_ptr<const ControlPlane>& state) {
  using http::QueryUse;
  using models::Pagination;
  router.get("/static/:filename", [](const http::Request& r) { return static_file(r.param("filename")); });
  router.get(
      "/queues",
      [state](const http::Request& r) {
        return with_pagination(r, [&](const Pagination& q) { return state->queues(q).to_response(); });
      },
      QueryUse::decoded);
  router.get(
      "/queues/:name",
      [state](const http::Request& r) {
        return with_pagination(
            r, [&](const Pagination& q) { return state->queue_details(r.param("name"), q).to_response(); });
      },
      QueryUse::decoded);
  router.post("/queues/all/pause", [state](const http::Request&) { return state->pause_all_queues(); });
  router.post("/queues/all/resume", [state](const http::Request&) { return state->resume_all_queues(); });
  router.post("/queues/:name/pause", [state](const http::Request& r) { return state->pause_queue(r.param("name")); });
  router.post("/queues/:name/resume",
              [state](const http::Request& r) { return state->resume_queue(r.param("name")); });
  router.get("/recurring-jobs", [state](const http::Request&) { return state->recurring_jobs().to_response(); });
  router.get("/recurring-jobs/schedule",
             [state](const http::Request&) { return state->recurring_jobs_schedule().to_response(); });
  router.post("/recurring-jobs/:id/run", [state](const http::Request& r) {
    return with_id(r, "id", [&](std::int64_t id) { return state->run_recurring_job_now(id); });
  });
  router.get("/workers", [state](const http::Request&) { return state->workers().to_response(); });
}

}  // namespace

std::shared_ptr<const http::Router> ControlPlane::build_router(std::shared_ptr<const ControlPlane> self) {
  if (!valid_base_path(self->base_path()))
    throw std::invalid_argument("base path must be empty or \"/\" followed by path characters");
  auto router = std::make_shared<http::Router>(http::Router::Options{.refuse_cross_site_posts = true});
  add_routes(*router, self);
  router->set_layer(&log_request);
  return router;
}

}  // namespace tavrin::control_plane
