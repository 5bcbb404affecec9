// The conversions of step cursors between Python values and JSON. Unlike the
// job arguments, a cursor takes any Python value: what has no JSON form is
// kept as its str() text. Callers hold the interpreter lock; failures are
// thrown as pybind11::error_already_set.
#pragma once

#include <nlohmann/json.hpp>
#include <pybind11/pytypes.h>

namespace tavrin::types {

// None, bool, int (beyond 64 bits: float), float (NaN and the infinities:
// null), str, list and dict (subclasses too; keys must be str); anything else
// becomes its str().
nlohmann::json pyobject_to_json(pybind11::handle object);

// Integers beyond the signed 64-bit range come back as float.
pybind11::object json_to_pyobject(const nlohmann::json& value);

}  // namespace tavrin::types
