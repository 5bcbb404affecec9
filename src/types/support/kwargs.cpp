#include "types/support/kwargs.hpp"

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "types/support/datetime_api.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using context::KwargValue;

// A str that cannot be encoded (lone surrogates) is no usable text.
std::optional<std::string> utf8_text(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (!data) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string type_repr(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  const py::object repr = py::reinterpret_steal<py::object>(PyObject_Repr(reinterpret_cast<PyObject*>(type)));
  std::optional<std::string> text;
  if (repr) text = utf8_text(repr.ptr());
  else PyErr_Clear();
  return text.value_or(type->tp_name);
}

void read_int(PyObject* obj, KwargValue& out) {
  out.is_int = true;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow < 0) {
    out.int_negative = true;
  } else if (overflow > 0) {
    const unsigned long long big = PyLong_AsUnsignedLongLong(obj);
    if (PyErr_Occurred())
      PyErr_Clear();  // 2^64 or more
    else
      out.int_as_u64 = big;
  } else {
    out.int_as_i64 = value;
    out.int_negative = value < 0;
    if (value >= 0) out.int_as_u64 = static_cast<std::uint64_t>(value);
  }
}

// Calls `visit(name, value)` for each item of `dict` whose key is a usable
// str; false when some key is not. Python code may run while a value is read
// (a metaclass repr, __float__), so the items come from a snapshot rather than
// from iterating the dict itself.
template <class Visit>
bool for_each_str_item(PyObject* dict, Visit&& visit) {
  const auto items = py::reinterpret_steal<py::list>(PyDict_Items(dict));
  if (!items) throw py::error_already_set();
  bool all_str = true;
  for (const py::handle item : items) {
    PyObject* key = PyTuple_GET_ITEM(item.ptr(), 0);
    std::optional<std::string> name;
    if (PyUnicode_Check(key)) name = utf8_text(key);
    if (name)
      visit(std::move(*name), PyTuple_GET_ITEM(item.ptr(), 1));
    else
      all_str = false;
  }
  return all_str;
}

// `read_items`: whether the items of a dict, list or tuple are read too. One level is enough
// for every setting, and a dict may hold itself.
KwargValue read_value(PyObject* obj, bool read_items) {
  KwargValue out;
  out.type_repr = type_repr(obj);
  if (PyBool_Check(obj)) {
    out.is_bool = true;
    out.bool_value = obj == Py_True;
  } else if (PyLong_Check(obj)) {
    read_int(obj, out);
  } else if (const std::optional<TimedeltaParts> delta = timedelta_parts(obj)) {
    out.is_timedelta = true;
    out.td_days = delta->days;
    out.td_seconds = delta->seconds;
    out.td_microseconds = delta->microseconds;
  } else if (PyUnicode_Check(obj)) {
    out.str_value = utf8_text(obj);
  } else if (PyDict_Check(obj)) {
    out.is_dict = true;
    if (read_items) {
      out.dict_keys_all_str = for_each_str_item(obj, [&out](std::string name, PyObject* value) {
        out.dict_items.emplace_back(std::move(name), read_value(value, false));
      });
    }
  } else if (read_items && (PyList_Check(obj) || PyTuple_Check(obj))) {
    // A snapshot: reading an item may run Python code that changes a list.
    const auto items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(obj));
    if (!items) throw py::error_already_set();
    out.sequence_items.emplace();
    for (const py::handle item : items) out.sequence_items->push_back(read_value(item.ptr(), false));
  }
  // float(value) through __float__ or __index__, as PyFloat_AsDouble does it.
  const double number = PyFloat_AsDouble(obj);
  if (number == -1.0 && PyErr_Occurred())
    PyErr_Clear();
  else
    out.as_float = number;
  return out;
}

}  // namespace

context::Kwargs kwargs_from_python(py::handle dict) {
  context::Kwargs kwargs;
  if (dict.is_none()) return kwargs;
  if (!PyDict_Check(dict.ptr())) throw py::type_error("keyword arguments must be a dict");
  for_each_str_item(dict.ptr(), [&kwargs](std::string name, PyObject* value) {
    kwargs.emplace(std::move(name), read_value(value, true));
  });
  return kwargs;
}

}  // namespace tavrin::types
