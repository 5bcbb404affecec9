#include "types/support/python_exception.hpp"

#include "types/support/class_attributes.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Text of a str()/repr() result; a failure leaves a placeholder, never a new error.
std::string text_or(PyObject* made, const char* fallback) {
  py::object text = py::reinterpret_steal<py::object>(made);
  if (text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) {
      return std::string(data, static_cast<std::size_t>(size));
    }
  }
  PyErr_Clear();
  return fallback;
}

}  // namespace

void raise_python_error(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

std::string str_text(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) {
    raise_python_error(PyExc_TypeError, "'" + type_qualname(value) + "' object is not an instance of 'str'");
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!data) throw py::error_already_set();  // lone surrogates
  return std::string(data, static_cast<std::size_t>(size));
}

std::string exception_display(const py::error_already_set& error) {
  const py::handle value = error.value();
  return type_qualname(value) + ": " + text_or(PyObject_Str(value.ptr()), "<unprintable exception>");
}

}  // namespace tavrin::types
