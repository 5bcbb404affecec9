// The elapsed times of the handlers' DEBUG timing lines ("1.5ms").
#pragma once

#include <chrono>
#include <string>

#include "utils/duration_text.hpp"

namespace tavrin::control_plane {

inline std::string elapsed_text(std::chrono::steady_clock::time_point start) {
  return duration_text(Duration::from_chrono(std::chrono::steady_clock::now() - start));
}

}  // namespace tavrin::control_plane
