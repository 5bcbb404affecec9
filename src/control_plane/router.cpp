// The dashboard's route table. Routing is by path alone at the root; the base
// path only prefixes the links the pages build.
#include <stdexcept>

#include "control_plane/control_plane.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/route_inputs.hpp"
#include "control_plane/static_file.hpp"

namespace tavrin::control_plane {

namespace {

// One line per route, in the table's order; a page or action joins the table
// when its handler lands.
void add_routes(http::Router& router, const std::shared_ptr<const ControlPlane>& state) {
  using http::QueryUse;
  router.get("/static/:filename", [](const http::Request& r) { return static_file(r.param("filename")); });
  router.get("/failed-jobs", [state](const http::Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->failed_jobs(p); });
  }, QueryUse::decoded);
  router.get("/in-progress-jobs", [state](const http::Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->in_progress_jobs(p); });
  }, QueryUse::decoded);
  router.get("/blocked-jobs", [state](const http::Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->blocked_jobs(p); });
  }, QueryUse::decoded);
  router.get("/scheduled-jobs", [state](const http::Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->scheduled_jobs(p); });
  }, QueryUse::decoded);
  router.get("/finished-jobs", [state](const http::Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->finished_jobs(p); });
  }, QueryUse::decoded);
  router.get("/jobs/:id", [state](const http::Request& r) {
    return with_id(r, "id", [&](std::int64_t id) { return state->job_details(id); });
  });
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
