// The answer of a dashboard action: 303 to a path the browser then loads.
#pragma once

#include <string_view>

#include "http/response.hpp"

namespace tavrin::control_plane {

// 303 with `target` as its only header, Location; 400 with no header when
// `target` holds a byte a header value may not hold. Empty body either way.
http::Response see_other(std::string_view target);

}  // namespace tavrin::control_plane
