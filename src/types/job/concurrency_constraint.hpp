// The concurrency key of one call of a registered job class, asked of the
// class's own `concurrency_key` method.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>
#include <pybind11/pytypes.h>

#include "config/yaml_value.hpp"

#include "context/concurrency_constraint.hpp"
#include "context/runnable.hpp"

namespace tavrin::types {

// Nothing when a fresh instance of the class has no callable
// `concurrency_key`; otherwise its result for (*args, **kwargs) under the
// class's `concurrency_group` (else the class name), with the class's limit
// (1 when none), duration and conflict policy. `args` is a tuple, `kwargs` a
// dict or None. Needs the interpreter lock. A Python failure throws
// TavrinError (Python) "get_concurrency_constraint: {exception}".
std::optional<context::ConcurrencyConstraint> get_concurrency_constraint(const context::Runnable& runnable,
                                                                         pybind11::handle args,
                                                                         pybind11::handle kwargs);

// The same for stored arguments (a recurring task's): a JSON array gives the
// positional arguments, any other value the single one; a YAML mapping gives
// the keyword arguments, anything else none.
std::optional<context::ConcurrencyConstraint> get_concurrency_constraint(const context::Runnable& runnable,
                                                                         const std::optional<nlohmann::json>& args,
                                                                         const std::optional<config::YamlValue>& kwargs);

}  // namespace tavrin::types
