// The dashboard's pages, reports and actions: one free function each, over
// the shared state. The router registers them; tests call them directly.
#pragma once

#include <cstdint>
#include <string>

#include "control_plane/control_plane.hpp"
#include "control_plane/models.hpp"
#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace tavrin::control_plane {

// ---- pages: the page, its own answer (a redirect or 404 past the last page,
// 404 for a missing job), or ControlPlane::page_failure's answer
// GET "/": the window of the query's "hours".
http::Response overview(const ControlPlane& plane, const http::Request& request);
http::Response failed_jobs(const ControlPlane& plane, const models::Pagination& pagination);
http::Response in_progress_jobs(const ControlPlane& plane, const models::Pagination& pagination);
http::Response blocked_jobs(const ControlPlane& plane, const models::Pagination& pagination);
http::Response scheduled_jobs(const ControlPlane& plane, const models::Pagination& pagination);
http::Response finished_jobs(const ControlPlane& plane, const models::Pagination& pagination);
http::Response job_details(const ControlPlane& plane, std::int64_t id);
// Every known queue, and one queue's ready jobs.
http::Response queues(const ControlPlane& plane, const models::Pagination& query);
http::Response queue_details(const ControlPlane& plane, const std::string& name, const models::Pagination& query);
// Every registered process with its liveness.
http::Response workers(const ControlPlane& plane);
// The recurring tasks, and the fragment of their last and next run times.
http::Response recurring_jobs(const ControlPlane& plane);
http::Response recurring_jobs_schedule(const ControlPlane& plane);

// ---- reports
// GET "/health": 200 with the JSON report, 503 without a database. It runs
// on its own thread and connection (ControlPlane::health_executor,
// AppContext::health_db), which no page takes.
http::Response health(const ControlPlane& plane);

// ---- actions (POST), each change in one transaction: 303 to where the
// operator came from (a page of this host named by the Referer) or to the
// list, 404 when the item is gone, 500 when the change fails (rolled back),
// 500 with kMayHaveBeenApplied when its COMMIT got no answer, 503 when no
// dashboard connection came free; the
// single actions name the failed job by the job's id and the blocked and
// scheduled rows by their own id.
http::Response retry_failed_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id);
http::Response delete_failed_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id);
http::Response retry_all_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                     const http::Headers& headers);
http::Response discard_all_failed_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                       const http::Headers& headers);
http::Response unblock_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id);
http::Response cancel_blocked_job(const ControlPlane& plane, const http::Headers& headers, std::int64_t id);
http::Response unblock_all_jobs(const ControlPlane& plane, const models::Pagination& filters,
                                const http::Headers& headers);
http::Response cancel_scheduled_job(const ControlPlane& plane, std::int64_t id);
// 303 to the queue's page or the list.
http::Response pause_queue(const ControlPlane& plane, const std::string& name);
http::Response resume_queue(const ControlPlane& plane, const std::string& name);
http::Response pause_all_queues(const ControlPlane& plane);
http::Response resume_all_queues(const ControlPlane& plane);
// 303 to the list, 404 for a missing task.
http::Response run_recurring_job_now(const ControlPlane& plane, std::int64_t id);

}  // namespace tavrin::control_plane
