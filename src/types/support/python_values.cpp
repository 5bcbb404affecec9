/*
 * Converts between Python objects and nlohmann JSON or YAML values, and builds the argument list a
 * job stores. Python-to-JSON tests the type in a fixed order, bool before int, and descends into
 * dicts, lists and tuples under a recursion guard. JSON and YAML values become new Python objects
 * by the same recursion. Each failure is set as a Python error and thrown as error_already_set,
 * and python_call_arguments runs its values through python_to_json_value before it strips the
 * enqueue options.
 */
#include "types/support/python_values.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "utils/json_integer.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"

namespace tavrin::types {
namespace {

namespace py = pybind11;
using nlohmann::json;

// Turns runaway nesting (a list that contains itself, a JSON text nested
// thousands deep) into RecursionError instead of a stack overflow.
class RecursionGuard {
 public:
  // Py_EnterRecursiveCall sets RecursionError when the limit is passed. The constructor then
  // throws, so the destructor never leaves a level that was never entered.
  explicit RecursionGuard(const char* where) {
    if (Py_EnterRecursiveCall(where)) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// Conversion fails for lone surrogates. The explicit size keeps embedded NUL characters.
std::string utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

json integer_to_json(PyObject* integer) {
  const long long value = PyLong_AsLongLong(integer);
  // -1 is also a valid result, so PyErr_Occurred tells a real -1 apart from an OverflowError
  // beyond 64 bits.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  // Non-negative numbers are held unsigned, as the JSON reader holds them.
  if (value >= 0) return json(static_cast<std::uint64_t>(value));
  return json(static_cast<std::int64_t>(value));
}

json items_to_json(PyObject* sequence) {
  json array = json::array();
  // Only lists and tuples reach this function, so their item array is read directly and the items
  // are borrowed.
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
  PyObject** items = PySequence_Fast_ITEMS(sequence);
  for (Py_ssize_t i = 0; i < size; ++i) array.push_back(python_to_json_value(items[i]));
  return array;
}

json dict_to_json(PyObject* dict) {
  json object = json::object();
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // PyDict_Next yields borrowed keys and values in insertion order.
  while (PyDict_Next(dict, &position, &key, &value)) {
    // Keys are checked before their values are converted, so {1: x} fails without converting x.
    if (!PyUnicode_Check(key))
      raise_python_error(PyExc_TypeError, "dictionary keys must be str, not " + std::string(Py_TYPE(key)->tp_name));
    object[utf8_of(key)] = python_to_json_value(value);
  }
  return object;
}

py::object integer_to_python(std::int64_t value) { return steal_or_raise(PyLong_FromLongLong(value)); }
py::object float_to_python(double value) { return steal_or_raise(PyFloat_FromDouble(value)); }
py::object str_to_python(const std::string& text) {
  return steal_or_raise(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

void set_item(const py::dict& dict, const py::object& key, const py::object& value) {
  if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

json python_to_json_value(py::handle handle) {
  PyObject* object = handle.ptr();
  // True is also an int in Python, so bool is tested first; otherwise True would become 1.
  if (PyBool_Check(object)) return json(object == Py_True);
  if (PyLong_Check(object)) return integer_to_json(object);
  if (PyFloat_Check(object)) {
    const double value = PyFloat_AsDouble(object);
    // NaN and the infinities have no JSON form.
    if (!std::isfinite(value)) raise_python_error(PyExc_ValueError, "Invalid float value");
    return json(value);
  }
  if (PyUnicode_Check(object)) return json(utf8_of(object));
  // Scalars return above this line, so the guard's level is taken only for containers, None and
  // the unsupported case.
  RecursionGuard guard(" while converting a Python object to JSON");
  if (PyDict_Check(object)) return dict_to_json(object);
  if (PyList_Check(object) || PyTuple_Check(object)) return items_to_json(object);
  if (object == Py_None) return json(nullptr);
  raise_python_error(PyExc_TypeError, "Unsupported Python type");
}

py::object json_value_to_python(const json& value) {
  RecursionGuard guard(" while converting JSON to a Python object");
  switch (value.type()) {
    case json::value_t::null: return py::none();
    case json::value_t::boolean: return py::bool_(value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      // When json_integer gives no value, the number is read as unsigned and handed over as a
      // float, losing precision past 2^53: 2^64-1 becomes 1.8446744073709552e19.
      if (const auto integer = utils::json_integer(value)) return integer_to_python(*integer);
      return float_to_python(static_cast<double>(value.get<std::uint64_t>()));
    }
    case json::value_t::number_float: return float_to_python(value.get<double>());
    case json::value_t::string: return str_to_python(value.get_ref<const std::string&>());
    case json::value_t::array: {
      py::list list;
      for (const json& element : value) list.append(json_value_to_python(element));
      return list;
    }
    case json::value_t::object: {
      py::dict dict;
      // The keys are always str and so always hashable, but an allocation failure in
      // PyDict_SetItem still throws.
      for (const auto& [key, element] : value.items()) set_item(dict, str_to_python(key), json_value_to_python(element));
      return dict;
    }
    default: return py::none();  // binary and discarded values never come out of the JSON reader
  }
}

py::object yaml_value_to_python(const config::YamlValue& value) {
  // A tagged value becomes None whatever its data holds.
  if (!value.tag.empty()) return py::none();
  return std::visit(
      [](const auto& data) -> py::object {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, config::YamlValue::Null>) {
          return py::none();
        } else if constexpr (std::is_same_v<T, bool>) {
          return py::bool_(data);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return integer_to_python(data);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          // The cutoff is the int64 maximum: 2^63 becomes the float 9.223372036854776e18.
          if (data <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return integer_to_python(static_cast<std::int64_t>(data));
          return float_to_python(static_cast<double>(data));
        } else if constexpr (std::is_same_v<T, double>) {
          return float_to_python(data);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return str_to_python(data);
        } else if constexpr (std::is_same_v<T, config::YamlValue::Sequence>) {
          py::list list;
          for (const config::YamlValue& element : data) list.append(yaml_value_to_python(element));
          return list;
        } else {
          py::dict dict;
          for (const config::YamlEntry& entry : data)
            set_item(dict, yaml_value_to_python(entry.key), yaml_value_to_python(entry.value));
          return dict;
        }
      },
      value.data);
}

json python_call_arguments(py::handle args, py::handle kwargs) {
  json list = json::array();
  // Iteration works on any iterable; a failing iteration throws error_already_set.
  for (py::handle arg : args) list.push_back(python_to_json_value(arg));
  if (kwargs.is_none()) return list;
  // The options are converted too: a value JSON cannot hold fails the call
  // even where the option itself would be ignored.
  json keywords = python_to_json_value(kwargs);
  // Erasing an option that was never passed removes nothing.
  for (std::string_view option : kEnqueueOptions) keywords.erase(std::string(option));
  if (keywords.empty()) return list;
  // f(1, x=2, _queue="q") is stored as [1, {"x": 2, "_tavrin_kwargs": true}]; f(1, _queue="q") is
  // stored as just [1].
  keywords[std::string(kKwargsMarker)] = true;
  list.push_back(std::move(keywords));
  return list;
}

}  // namespace tavrin::types
