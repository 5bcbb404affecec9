// POST /queues/:name/pause|resume and /queues/all/pause|resume: the same
// pause controls as the client's, answered with a redirect to the page the
// operator acted on, under the dashboard's mount path as the job actions'
// fallbacks are. A queue name travels in the Location as one encoded path
// segment, so "/", "?" or "#" in it cannot lead elsewhere.
#include "admin/pauses.hpp"
#include "control_plane/control_plane.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/job_action.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "url/percent.hpp"

namespace tavrin::control_plane {
namespace {

constexpr const char* kQueueActionsTarget = "tavrin::control_plane::handlers::queues";

// change(), done with `target`; a failure is logged with the change's own
// message ("Failed to pause queue: ...").
template <class Change>
http::Response change_then_see(Change&& change, std::string target) {
  try {
    change();
  } catch (const TavrinError& error) {
    TAVRIN_LOG_ERROR(kQueueActionsTarget, "{}", error.message());
    return answer_action({ActionEnd::Outcome::failed, {}});
  }
  return answer_action({ActionEnd::Outcome::done, std::move(target)});
}

std::string queue_path(const std::string& name) {
  return "/queues/" + url::percent_encode(name, url::EncodeSet::PathSegment);
}

}  // namespace

http::Response pause_queue(const ControlPlane& plane, const std::string& name) {
  return change_then_see([&] { admin::pause_queue(plane.ctx(), name, admin::Through::dashboard_pool); },
                         plane.base_path() + queue_path(name));
}

http::Response resume_queue(const ControlPlane& plane, const std::string& name) {
  return change_then_see([&] { admin::resume_queue(plane.ctx(), name, admin::Through::dashboard_pool); },
                         plane.base_path() + queue_path(name));
}

http::Response pause_all_queues(const ControlPlane& plane) {
  return change_then_see([&] { admin::pause_all(plane.ctx(), admin::Through::dashboard_pool); },
                         plane.base_path() + "/queues");
}

http::Response resume_all_queues(const ControlPlane& plane) {
  return change_then_see([&] { admin::resume_all(plane.ctx(), admin::Through::dashboard_pool); },
                         plane.base_path() + "/queues");
}

}  // namespace tavrin::control_plane
