// The request logging layer around every dashboard request, the router's own
// refusals included.
#pragma once

#include <functional>

#include "http/request.hpp"
#include "http/router.hpp"

namespace tavrin::control_plane {

// Runs `next` inside an INFO span "request" (method, uri, version): DEBUG
// "Started {} {}" on arrival, INFO "Finished in {} with status {}" once the
// response head is ready, and for a 5xx also ERROR "response failed" with its
// classification and latency. Deferred work is wrapped so that it runs in the
// same span and its end (or the server's answer without it) is logged once.
http::Answer log_request(const http::Request& request, const std::function<http::Answer()>& next);

}  // namespace tavrin::control_plane
