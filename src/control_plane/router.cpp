// The dashboard's route table. Routing is by path alone at the root; the base
// path only prefixes the links the pages build.
#include <stdexcept>

#include "control_plane/control_plane.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/static_file.hpp"

namespace tavrin::control_plane {

namespace {

// One line per route, in the table's order; a page or action joins the table
// when its handler lands.
void add_routes(http::Router& router, const std::shared_ptr<const ControlPlane>& state) {
  router.get("/static/:filename", [](const http::Request& r) { return static_file(r.param("filename")); });
  router.get("/", [state](const http::Request& r) { return state->overview(r).to_response(); },
             http::QueryUse::decoded_last_wins);
  router.get("/stats", [state](const http::Request&) { return state->stats(); });
  router.get("/health", [state](const http::Request&) { return state->health(); });
  router.get("/events", [state](const http::Request&) { return ControlPlane::events(state); });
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
