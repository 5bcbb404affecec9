// POST /queues/:name/pause|resume and /queues/all/pause|resume: the same
// pause controls as the client's, each in one transaction, answered with a
// redirect to the page the operator acted on, under the dashboard's mount
// path as the job actions' fallbacks are. A queue name travels in the
// Location as one encoded path segment, so "/", "?" or "#" in it cannot lead
// elsewhere.
#include <functional>

#include "admin/pauses.hpp"
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/job_action.hpp"
#include "logging/log.hpp"
#include "url/percent.hpp"

namespace tavrin::control_plane {
namespace {

constexpr const char* kQueueActionsTarget = "tavrin::control_plane::handlers::queues";

// change() in one transaction, then 303 to `target`; a failure is logged with
// the change's own message ("Failed to pause queue: ...").
http::Response change_then_see(const ControlPlane& plane, std::function<void(db::Connection&)> change,
                               const std::string& target) {
  return answer_action(run_job_action(plane, {},
                                      {.fallback = target,
                                       .follow_referer = false,
                                       .change = std::move(change),
                                       .failed = [](std::string_view text) {
                                         TAVRIN_LOG_ERROR(kQueueActionsTarget, "{}", text);
                                       }}));
}

std::string queue_path(const std::string& name) {
  return "/queues/" + url::percent_encode(name, url::EncodeSet::PathSegment);
}

}  // namespace

http::Response pause_queue(const ControlPlane& plane, const std::string& name) {
  return change_then_see(
      plane, [&](db::Connection& tx) { admin::pause_queue(tx, plane.ctx().table_config, name); }, queue_path(name));
}

http::Response resume_queue(const ControlPlane& plane, const std::string& name) {
  return change_then_see(
      plane, [&](db::Connection& tx) { admin::resume_queue(tx, plane.ctx().table_config, name); }, queue_path(name));
}

http::Response pause_all_queues(const ControlPlane& plane) {
  return change_then_see(
      plane, [&](db::Connection& tx) { admin::pause_all(tx, plane.ctx().table_config); }, "/queues");
}

http::Response resume_all_queues(const ControlPlane& plane) {
  return change_then_see(
      plane, [&](db::Connection& tx) { admin::resume_all(tx, plane.ctx().table_config); }, "/queues");
}

}  // namespace tavrin::control_plane
