// GET /static/:filename: the embedded front-end files.
#pragma once

#include <string_view>

#include "http/response.hpp"

namespace tavrin::control_plane {

// Answers the file of that exact name (already percent-decoded), cached for a
// year: the pages ask for it with the program version in the query, so a new
// version means new URLs. A name with any byte outside ASCII letters, digits,
// "_", "-" and "." is refused with 400 before any lookup; an unknown one is 404.
http::Response static_file(std::string_view filename);

// By the name's ending, case-sensitively: ".js" and ".css" have their own
// types, anything else is "application/octet-stream".
std::string_view static_content_type(std::string_view filename);

}  // namespace tavrin::control_plane
