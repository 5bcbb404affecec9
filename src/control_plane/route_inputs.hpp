// Adapters from a request to the inputs a dashboard handler takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "control_plane/models.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

namespace tavrin::control_plane {

// Reads the decoded query into Pagination and calls `handler` with it; a
// query that does not fit is answered 400 "Failed to deserialize query string: ...".
http::Answer with_pagination(const http::Request& request,
                             const std::function<http::Answer(const models::Pagination&)>& handler);

// Calls `handler` unless the query value of `key` is not percent-encoded
// UTF-8, which is answered 400 "Failed to deserialize query string: ...".
// The values of other keys do not matter.
http::Answer with_readable_query_value(const http::Request& request, std::string_view key,
                                       const std::function<http::Answer()>& handler);

// Reads the path parameter "id" as a signed 64-bit decimal number and calls
// `handler` with it; anything else is answered 400 "Invalid URL: ...".
http::Answer with_id(const http::Request& request, const std::function<http::Answer(std::int64_t)>& handler);

}  // namespace tavrin::control_plane
