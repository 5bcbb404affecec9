// What the job documents count as an integer: a negative signed number, or an
// unsigned one up to the signed 64-bit maximum. Floats and larger unsigned
// numbers are not integers.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace tavrin::utils {

std::optional<std::int64_t> json_integer(const nlohmann::json& value);

}  // namespace tavrin::utils
