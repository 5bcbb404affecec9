#include "types/support/python_exception.hpp"

#include <string_view>

#include "types/support/class_attributes.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// An error that wraps an exception may itself be wrapped by the next enqueue
// up, each level quoting and escaping the text below it: only so much of an
// exception's text is kept, so nesting never grows a message without bound.
constexpr std::size_t kShownExceptionText = 1000;

std::string bounded(std::string_view text) {
  if (text.size() <= kShownExceptionText) return std::string(text);
  std::size_t end = kShownExceptionText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
  return std::string(text.substr(0, end)) + "…";
}

// str(exception), bounded; a failing str() leaves a placeholder, never a new error.
std::string str_of_exception(py::handle exception) {
  const py::object text = py::reinterpret_steal<py::object>(PyObject_Str(exception.ptr()));
  if (text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) {
      return bounded(std::string_view(data, static_cast<std::size_t>(size)));
    }
  }
  PyErr_Clear();
  return "<exception str() failed>";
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

std::string exception_display(const py::error_already_set& error) { return exception_display(error.value()); }

std::string exception_display(py::handle exception) {
  return type_qualname(exception) + ": " + str_of_exception(exception);
}

}  // namespace tavrin::types
