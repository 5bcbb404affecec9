// Python exceptions as log lines and error texts show them.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace tavrin::types {

// Sets the Python error and throws it as pybind11::error_already_set, so that
// callers which catch Python errors see it like any raised by Python code.
[[noreturn]] void raise_python_error(PyObject* type, const std::string& message);

// The UTF-8 text of a str; TypeError "'{type}' object is not an instance of
// 'str'" for anything else. Thrown as pybind11::error_already_set.
std::string str_text(pybind11::handle value);

// "ValueError: boom": the type's qualified name and str() of the exception,
// cut after 1000 bytes ("…" marks the cut); "<exception str() failed>" when
// str() raises. Needs the interpreter lock.
std::string exception_display(const pybind11::error_already_set& error);

}  // namespace tavrin::types

namespace tavrin::types {

// As above, for an exception object.
std::string exception_display(pybind11::handle exception);

}  // namespace tavrin::types
