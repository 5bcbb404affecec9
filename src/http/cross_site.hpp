// Refusing requests that a browser sends on behalf of another site: any page
// an operator visits could otherwise post actions to a dashboard on their machine.
#pragma once

#include "http/request.hpp"

namespace tavrin::http {

// True for a POST whose Origin names another origin than the request's own
// Host, or whose Sec-Fetch-Site is "cross-site". A POST with neither header
// (scripts, curl) is not refused; nor is any other method.
bool is_cross_site_post(const Request& request);

// True when `origin` ("scheme://host[:port]") names the host and port of the
// request's Host header; false without a Host header.
bool is_own_origin(std::string_view origin, const Headers& headers);

}  // namespace tavrin::http
