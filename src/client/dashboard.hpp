// The two ways a client serves the dashboard: a server of its own, its
// sockets on threads apart from the jobs' runtime, or one request at a time
// for a host application.
#pragma once

#include <string>

#include "client/client.hpp"
#include "control_plane/bridge.hpp"

namespace tavrin::client {

// Binds `address` on the client's dashboard_io, then serves until the
// shutdown token from a task on the client's runtime whose handle the task
// list keeps. Blocks the calling thread (not a runtime thread)
// until bound. Throws http::BindError when the address cannot be resolved or
// bound, TavrinError (Generic) once the client is closed.
void start_control_plane(Client& client, std::string address);

// Blocks the calling thread (not a runtime thread) until the whole answer is
// ready; the first request builds the client's dashboard router.
control_plane::BridgeResponse handle_control_plane_request(Client& client, control_plane::BridgeRequest request);

}  // namespace tavrin::client
