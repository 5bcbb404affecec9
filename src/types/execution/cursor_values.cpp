/*
 * Converts a step cursor from a Python object to JSON by checking its type in a fixed order and
 * recursing into list items and dict values, falling back to str() for any other type; the reverse
 * direction hands the JSON to the shared JSON-to-Python converter unchanged.
 */
#include "types/execution/cursor_values.hpp"

#include <cmath>

#include "types/support/python_exception.hpp"
#include "types/support/python_values.hpp"

namespace py = pybind11;
using nlohmann::json;

namespace tavrin::types {

json pyobject_to_json(py::handle object) {
  PyObject* obj = object.ptr();
  if (obj == Py_None) return nullptr;
  if (PyBool_Check(obj)) return obj == Py_True;
  if (PyLong_Check(obj)) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    // A nonzero overflow flag means the int lies outside the signed 64-bit range, so it falls
    // through to the float branch below: 2**70 becomes about 1.18e21.
    if (overflow == 0) {
      if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
      if (value >= 0) return json(static_cast<std::uint64_t>(value));
      return json(static_cast<std::int64_t>(value));
    }
  }
  if (PyLong_Check(obj) || PyFloat_Check(obj)) {
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // JSON has no NaN or infinity, so those become null.
    if (!std::isfinite(value)) return nullptr;
    return value;
  }
  if (PyUnicode_Check(obj)) return types::str_text(object);
  if (PyList_Check(obj)) {
    json array = json::array();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
      array.push_back(pyobject_to_json(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(obj, i))));
    }
    return array;
  }
  if (PyDict_Check(obj)) {
    json out = json::object();
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // The dict may change while values convert: iterate a snapshot of its items.
    const py::list items = py::reinterpret_steal<py::list>(PyDict_Items(obj));
    if (!items) throw py::error_already_set();
    for (const py::handle item : items) {
      key = PyTuple_GET_ITEM(item.ptr(), 0);
      value = PyTuple_GET_ITEM(item.ptr(), 1);
      out[types::str_text(key)] = pyobject_to_json(value);
    }
    return out;
  }
  return types::str_text(py::str(object));
}

py::object json_to_pyobject(const json& value) { return types::json_value_to_python(value); }

}  // namespace tavrin::types
