// Conversions between Python objects and the JSON and YAML value models, and
// the JSON arguments list of a Python call. Everything here touches Python
// objects: call it with the interpreter lock held. A value that cannot be
// converted throws its Python exception as pybind11::error_already_set, for
// the caller to hand back to Python.
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>
#include <pybind11/pytypes.h>

#include "config/yaml_value.hpp"

namespace tavrin::types {

// The key of the trailing object that holds a call's keyword arguments.
inline constexpr std::string_view kKwargsMarker = "_tavrin_kwargs";

// Keyword arguments that steer an enqueue and are never stored with the call.
inline constexpr std::array<std::string_view, 3> kEnqueueOptions = {"_queue", "_priority", "_scheduled_at"};

// bool (exactly) -> boolean, int -> integer (OverflowError beyond 64 bits),
// float -> float (ValueError "Invalid float value" when not finite), str ->
// string, dict with str keys -> object, list and tuple -> array, None -> null;
// anything else: TypeError "Unsupported Python type".
nlohmann::json python_to_json_value(pybind11::handle object);

// Integers within the signed 64-bit range become int, larger unsigned ones
// float; objects become dicts filled in key order.
pybind11::object json_value_to_python(const nlohmann::json& value);

// As for JSON; a value with an explicit tag becomes None, and mappings keep
// document order with converted keys (an unhashable key raises TypeError).
pybind11::object yaml_value_to_python(const config::YamlValue& value);

// The arguments list of a call f(*args, **kwargs) as a job stores it: the
// converted positional arguments, then, when keyword arguments other than the
// enqueue options (_queue, _priority, _scheduled_at) remain, an object of
// them carrying the marker kKwargsMarker: true. `kwargs` may be None; all of
// it is converted, the options included, before they are left out.
nlohmann::json python_call_arguments(pybind11::handle args, pybind11::handle kwargs);

}  // namespace tavrin::types
