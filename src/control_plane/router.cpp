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
  using http::Request;
  router.get("/static/:filename", [](const Request& r) { return static_file(r.param("filename")); });
  router.get("/", [state](const Request& r) { return state->overview(r).to_response(); }, QueryUse::decoded);
  router.get("/queues", [state](const Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->queues(p).to_response(); });
  }, QueryUse::decoded);
  router.get("/queues/:name", [state](const Request& r) {
    return with_pagination(
        r, [&](const models::Pagination& p) { return state->queue_details(r.param("name"), p).to_response(); });
  }, QueryUse::decoded);
  router.post("/queues/all/pause", [state](const Request&) { return state->pause_all_queues(); });
  router.post("/queues/all/resume", [state](const Request&) { return state->resume_all_queues(); });
  router.post("/queues/:name/pause", [state](const Request& r) { return state->pause_queue(r.param("name")); });
  router.post("/queues/:name/resume", [state](const Request& r) { return state->resume_queue(r.param("name")); });
  router.get("/failed-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->failed_jobs(p); });
  }, QueryUse::decoded);
  router.post("/failed-jobs/:id/retry", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) { return state->retry_failed_job(r.headers, id); });
  });
  router.post("/failed-jobs/:id/delete", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) { return state->delete_failed_job(r.headers, id); });
  });
  router.post("/failed-jobs/all/retry", [state](const Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->retry_all_failed_jobs(p, r.headers); });
  }, QueryUse::decoded);
  router.post("/failed-jobs/all/delete", [state](const Request& r) {
    return with_pagination(r,
                           [&](const models::Pagination& p) { return state->discard_all_failed_jobs(p, r.headers); });
  }, QueryUse::decoded);
  router.get("/in-progress-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->in_progress_jobs(p); });
  }, QueryUse::decoded);
  router.get("/blocked-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->blocked_jobs(p); });
  }, QueryUse::decoded);
  router.post("/blocked-jobs/:id/unblock", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) { return state->unblock_job(r.headers, id); });
  });
  router.post("/blocked-jobs/:id/cancel", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) { return state->cancel_blocked_job(r.headers, id); });
  });
  router.post("/blocked-jobs/all/unblock", [state](const Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->unblock_all_jobs(p, r.headers); });
  }, QueryUse::decoded);
  router.get("/scheduled-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->scheduled_jobs(p); });
  }, QueryUse::decoded);
  router.post("/scheduled-jobs/:id/cancel", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) { return state->cancel_scheduled_job(id); });
  });
  router.get("/recurring-jobs", [state](const Request&) { return state->recurring_jobs().to_response(); });
  router.get("/recurring-jobs/schedule",
             [state](const Request&) { return state->recurring_jobs_schedule().to_response(); });
  router.post("/recurring-jobs/:id/run", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) { return state->run_recurring_job_now(id); });
  });
  router.get("/finished-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const models::Pagination& p) { return state->finished_jobs(p); });
  }, QueryUse::decoded);
  router.get("/jobs/:id", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) { return state->job_details(id); });
  });
  router.get("/stats", [state](const Request&) { return state->stats(); });
  router.get("/workers", [state](const Request&) { return state->workers().to_response(); });
  router.get("/health", [state](const Request&) { return state->health(); });
  router.get("/events", [state](const Request&) { return ControlPlane::events(state); });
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
