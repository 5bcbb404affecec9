// Small text helpers of the dashboard's handlers.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::control_plane::utils {

// A statement written over several lines as one line: each line trimmed, the
// lines joined by one blank ("\r\n" counts as one line end, a final line end
// adds nothing, an empty line stays an empty piece).
std::string clean_sql(std::string_view sql);

}  // namespace tavrin::control_plane::utils
