// Registering a Python job class with a client: every policy the class
// declares is read and checked once, then the class description and its rate
// limit go into the client's context. Called with the interpreter lock held;
// failures are thrown as the Python errors the caller raises.
#pragma once

#include <functional>
#include <string_view>

#include <pybind11/pytypes.h>

#include "context/app_context.hpp"

namespace tavrin::types {

// Checks that `job_class` is a class whose no-argument instance is an
// ActiveJob, sets its attribute "tavrin" to `client_object()` (a Python
// client over the same state as the registering one), then reads the class
// and writes the registries. Nothing is written when a check fails, but the
// attribute stays set. No registry lock is held while Python code runs.
void register_job_class(context::AppContext& ctx, pybind11::handle job_class,
                        const std::function<pybind11::object()>& client_object);

// {"max": int, "duration_seconds": int, "on_throttle": RateLimitConflict}
// for a rate-limited class, else None.
pybind11::object rate_limit_config_for(const context::AppContext& ctx, std::string_view class_name);

}  // namespace tavrin::types
