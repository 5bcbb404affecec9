/*
 * Reads the queue and priority a Python job class declares and builds the class and type names
 * quoted in its TypeError messages. lookup_class_queue and extract_class_priority try the two
 * spellings in order through declared_attribute, which reports absence without raising
 * AttributeError; extract_queue_name_attr and int32_of then check the value's type.
 */
#include "types/support/class_attributes.hpp"

#include <climits>

#include <fmt/format.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::types {

namespace {

std::optional<std::string> text_of(PyObject* obj) {
  // A null or non-str name reads as empty, so the callers fall back to their placeholder text.
  if (!obj || !PyUnicode_Check(obj)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) {  // lone surrogates
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> qualname_of(PyObject* obj) {
  py::object name = py::reinterpret_steal<py::object>(PyObject_GetAttrString(obj, "__qualname__"));
  // A failed __qualname__ read is cleared: these names only go into messages and must not replace
  // the error being built.
  if (!name) PyErr_Clear();
  return text_of(name.ptr());
}


// Empty when the spelling is absent or is the base class's instance attribute.
std::optional<std::int32_t> declared_priority(py::handle cls, const char* attribute) {
  std::optional<py::object> value = declared_attribute(cls, attribute);
  // The check compares by name, so any getset_descriptor counts as undeclared and the next
  // spelling is tried.
  if (!value || type_qualname(*value) == "getset_descriptor") return std::nullopt;
  // int32_of is empty both for a non-integer and for an int outside 32 bits, so priority = 2**31
  // also raises "must be int, got int".
  if (std::optional<std::int32_t> priority = int32_of(value->ptr())) return priority;
  throw py::type_error(
      fmt::format("{}.{} must be int, got {}", class_qualname(cls), attribute, type_qualname(*value)));
}

}  // namespace

std::optional<py::object> declared_attribute(py::handle cls, const char* name) {
  // A missing attribute is the common case on the enqueue path: these lookups
  // report it without creating an AttributeError first.
  PyObject* value = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  const int found = PyObject_GetOptionalAttrString(cls.ptr(), name, &value);
#else
  const py::object key = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(name));
  if (!key) throw py::error_already_set();
  // The older lookup has the same contract (1 found with a new reference, 0 absent, -1 error) but
  // needs a str key.
  const int found = _PyObject_LookupAttr(cls.ptr(), key.ptr(), &value);
#endif
  if (found < 0) throw py::error_already_set();
  if (found == 0) return std::nullopt;
  return py::reinterpret_steal<py::object>(value);
}

std::string type_qualname(py::handle obj) {
  return qualname_of(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))).value_or("<unknown>");
}

std::string class_qualname(py::handle cls) { return qualname_of(cls.ptr()).value_or("<class>"); }

std::optional<QueueDeclaration> lookup_class_queue(py::handle cls) {
  // queue is tried first and wins when both are declared; the views point at literals, so the
  // returned attribute name outlives this call.
  for (std::string_view attribute : {"queue", "queue_as"}) {
    if (std::optional<py::object> value = declared_attribute(cls, attribute.data())) {
      return QueueDeclaration{PyRef::steal(value->release().ptr()), attribute};
    }
  }
  return std::nullopt;
}

std::string extract_queue_name_attr(py::handle cls, py::handle value, std::string_view attribute) {
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    // Unlike text_of, an unencodable str here raises.
    if (!data) throw py::error_already_set();  // lone surrogates
    return std::string(data, static_cast<std::size_t>(size));
  }
  throw py::type_error(
      fmt::format("{}.{} must be str, got {}", class_qualname(cls), attribute, type_qualname(value)));
}

std::optional<std::int32_t> extract_class_priority(py::handle cls) {
  if (std::optional<std::int32_t> priority = declared_priority(cls, "priority")) return priority;
  return declared_priority(cls, "queue_with_priority");
}

std::optional<std::int32_t> int32_of(PyObject* value) {
  int overflow = 0;
  // Non-ints go through __index__; a TypeError is cleared to empty, and 2**31 passes the overflow
  // check but fails the range check.
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (number == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

}  // namespace tavrin::types
