// The dashboard's route table. Routing is by path alone at the root; the base
// path only prefixes the links the pages build. Whatever waits on the database
// runs on the control plane's handler threads (the health report on its own),
// never on a connection's.
#include <chrono>
#include <stdexcept>

#include "context/dashboard_connections.hpp"
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/models.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/route_inputs.hpp"
#include "control_plane/static_file.hpp"
#include "control_plane/time_bounds.hpp"

namespace tavrin::control_plane {

namespace {

using http::Answer;
using http::QueryUse;
using http::Request;
using models::Pagination;
using State = std::shared_ptr<const ControlPlane>;

// A page or report, read on the handler threads; the server answers 503 past `bound`.
http::Deferred reads(std::function<http::Response()> work, std::chrono::milliseconds bound = ControlPlane::page_bound) {
  return {std::move(work), bound, {}, {}};
}

// An action, run on the handler threads; once it has started its answer is
// awaited, so the operator learns how the change ended.
http::Deferred changes(std::function<http::Response()> work) { return {std::move(work), {}, {}, {}}; }

// The bulk failed-job actions refuse a bad time bound before any database
// work, so that answer never waits for a handler thread.
Answer with_time_bounds(const Pagination& filters, const std::function<Answer()>& then) {
  const auto bounds = parse_time_bounds(filters);
  if (const auto* error = std::get_if<std::string>(&bounds)) return http::Response::text(400, *error);
  return then();
}

// One line per route, in the table's order. What a handler reads from the
// request is taken here, on the connection's thread, and copied into its work.
void add_routes(http::Router& router, const State& state) {
  router.get("/static/:filename", [](const Request& r) { return static_file(r.param("filename")); });
  router.get("/", [state](const Request& r) {
    return with_readable_query_value(r, "hours", [&]() -> Answer {
      return reads([state, r] { return overview(*state, r); });
    });
  }, QueryUse::decoded);
  router.get("/queues", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return reads([state, p] { return queues(*state, p); });
    });
  }, QueryUse::decoded);
  router.get("/queues/:name", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return reads([state, p, name = r.param("name")] { return queue_details(*state, name, p); });
    });
  }, QueryUse::decoded);
  router.post("/queues/all/pause", [state](const Request&) -> Answer {
    return changes([state] { return pause_all_queues(*state); });
  });
  router.post("/queues/all/resume", [state](const Request&) -> Answer {
    return changes([state] { return resume_all_queues(*state); });
  });
  router.post("/queues/:name/pause", [state](const Request& r) -> Answer {
    return changes([state, name = r.param("name")] { return pause_queue(*state, name); });
  });
  router.post("/queues/:name/resume", [state](const Request& r) -> Answer {
    return changes([state, name = r.param("name")] { return resume_queue(*state, name); });
  });
  router.get("/failed-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return reads([state, p] { return failed_jobs(*state, p); });
    });
  }, QueryUse::decoded);
  router.post("/failed-jobs/:id/retry", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) {
      return changes([state, h = r.headers, id] { return retry_failed_job(*state, h, id); });
    });
  });
  router.post("/failed-jobs/:id/delete", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) {
      return changes([state, h = r.headers, id] { return delete_failed_job(*state, h, id); });
    });
  });
  router.post("/failed-jobs/all/retry", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return with_time_bounds(p, [&] {
        return changes([state, p, h = r.headers] { return retry_all_failed_jobs(*state, p, h); });
      });
    });
  }, QueryUse::decoded);
  router.post("/failed-jobs/all/delete", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return with_time_bounds(p, [&] {
        return changes([state, p, h = r.headers] { return discard_all_failed_jobs(*state, p, h); });
      });
    });
  }, QueryUse::decoded);
  router.get("/in-progress-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return reads([state, p] { return in_progress_jobs(*state, p); });
    });
  }, QueryUse::decoded);
  router.get("/blocked-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return reads([state, p] { return blocked_jobs(*state, p); });
    });
  }, QueryUse::decoded);
  router.post("/blocked-jobs/:id/unblock", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) {
      return changes([state, h = r.headers, id] { return unblock_job(*state, h, id); });
    });
  });
  router.post("/blocked-jobs/:id/cancel", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) {
      return changes([state, h = r.headers, id] { return cancel_blocked_job(*state, h, id); });
    });
  });
  router.post("/blocked-jobs/all/unblock", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return changes([state, p, h = r.headers] { return unblock_all_jobs(*state, p, h); });
    });
  }, QueryUse::decoded);
  router.get("/scheduled-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return reads([state, p] { return scheduled_jobs(*state, p); });
    });
  }, QueryUse::decoded);
  router.post("/scheduled-jobs/:id/cancel", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) {
      return changes([state, id] { return cancel_scheduled_job(*state, id); });
    });
  });
  router.get("/recurring-jobs", [state](const Request&) -> Answer {
    return reads([state] { return recurring_jobs(*state); });
  });
  router.get("/recurring-jobs/schedule", [state](const Request&) -> Answer {
    return reads([state] { return recurring_jobs_schedule(*state); });
  });
  router.post("/recurring-jobs/:id/run", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) {
      return changes([state, id] { return run_recurring_job_now(*state, id); });
    });
  });
  router.get("/finished-jobs", [state](const Request& r) {
    return with_pagination(r, [&](const Pagination& p) {
      return reads([state, p] { return finished_jobs(*state, p); });
    });
  }, QueryUse::decoded);
  router.get("/jobs/:id", [state](const Request& r) {
    return with_id(r, [&](std::int64_t id) { return reads([state, id] { return job_details(*state, id); }); });
  });
  router.get("/stats", [state](const Request&) -> Answer { return reads([state] { return state->stats(); }); });
  router.get("/workers", [state](const Request&) -> Answer {
    return reads([state] { return workers(*state); });
  });
  // On a thread and a connection of its own: its 503 means the database does not answer.
  router.get("/health", [state](const Request&) -> Answer {
    http::Deferred report = reads([state] { return health(*state); }, ControlPlane::health_bound);
    report.executor = state->health_executor();
    return report;
  });
  // The stream's figures are computed on the live statistics' own thread.
  router.get("/events", [state](const Request&) { return ControlPlane::events(state); });
}

}  // namespace

std::shared_ptr<const http::Router> ControlPlane::build_router(std::shared_ptr<const ControlPlane> self) {
  if (!valid_base_path(self->base_path()))
    throw std::invalid_argument("base path must be empty or \"/\" followed by path characters");
  auto router = std::make_shared<http::Router>(
      http::Router::Options{.refuse_cross_site_posts = true,
                            .handler_executor = self->handler_executor(),
                            .start_within = context::kDashboardAcquireWait});
  add_routes(*router, self);
  router->set_layer(&log_request);
  return router;
}

}  // namespace tavrin::control_plane
