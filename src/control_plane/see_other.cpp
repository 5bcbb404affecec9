/*
 * Builds the 303 answer of a dashboard action, refusing with 400 any target whose bytes a header
 * value may not carry.
 */
#include "control_plane/see_other.hpp"

#include <algorithm>

namespace tavrin::control_plane {

http::Response see_other(std::string_view target) {
  const bool valid = std::all_of(target.begin(), target.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab and every byte from 0x20 up except DEL pass, so UTF-8 bytes of 0x80 and above pass,
    // while CR, LF and NUL fail.
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
  if (!valid) return http::Response::empty(400);
  http::Response response = http::Response::empty(303);
  response.headers.add("Location", std::string(target));
  return response;
}

}  // namespace tavrin::control_plane
