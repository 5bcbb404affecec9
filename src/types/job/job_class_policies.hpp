// Reading the concurrency and rate-limit policies that a job class declares
// as class attributes, each checked once at registration. Callers hold the
// interpreter lock; a refused value is thrown as the Python error that
// registration raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pytypes.h>

#include "context/conflicts.hpp"
#include "context/rate_limit_config.hpp"

namespace tavrin::types {

struct ConcurrencyPolicy {
  std::optional<std::int32_t> limit;             // `concurrency_limit`, at least 1
  std::optional<std::int32_t> duration_seconds;  // `concurrency_duration`, 1 to INT32_MAX
  context::ConcurrencyConflict on_conflict = context::ConcurrencyConflict::Block;
  bool key_defined = false;  // a callable or non-empty `concurrency_key`
};

// `concurrency_limit`, `concurrency_duration`, `concurrency_on_conflict` and
// `concurrency_key`, in that order. A limit or duration without a key is
// refused: it would never apply.
ConcurrencyPolicy read_concurrency_policy(pybind11::handle cls, const std::string& class_name);

// Empty when `rate_limit_max` is absent or None; otherwise the window of
// `rate_limit_duration` (a timedelta of whole seconds) and
// `rate_limit_on_throttle`.
std::optional<context::RateLimitConfig> read_rate_limit_policy(pybind11::handle cls, const std::string& class_name);

// The int as a signed 32-bit number: TypeError for anything but an int,
// OverflowError outside the range.
std::int32_t int32_attribute(pybind11::handle value);

// Whether the value is how a plain subclass sees an instance property of
// ActiveJob (its type name contains "descriptor"): such a value is no declaration.
bool is_inherited_property(pybind11::handle value);

}  // namespace tavrin::types
