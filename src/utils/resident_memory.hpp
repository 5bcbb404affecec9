// The resident set size of the current process.
#pragma once

#include <cstdint>
#include <optional>

namespace tavrin::utils {

// In bytes, from /proc/self/statm; none where it cannot be read.
std::optional<std::uint64_t> resident_set_bytes();

}  // namespace tavrin::utils
