/*
 * Maps the C++ exception being handled to a Python error. set_current_error rethrows that
 * exception so its catch clauses can sort it, then sets the matching Python error.
 * rethrow_as_python lets Python errors, bad_alloc and forced unwinding pass unchanged, and sends
 * everything else through set_current_error before throwing error_already_set. python_exception
 * builds the same exception object without raising it, and an ErrorMapping with no type falls back
 * to the kind table.
 */
#include "types/support/python_errors.hpp"

#include <new>
#include <string>

#include "error/error.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

std::string error_text(const std::exception& error, const ErrorMapping& mapping) {
  std::string text(mapping.prefix);
  const auto* tavrin_error = dynamic_cast<const TavrinError*>(&error);
  // The debug form applies only to a TavrinError; any other error keeps what() even when Debug is
  // asked for.
  text += mapping.text == ErrorText::Debug && tavrin_error ? tavrin_error->debug_string() : error.what();
  return text;
}

// The kind table of python_errors.hpp.
PyObject* python_type_of(const std::exception& error) {
  const auto* tavrin_error = dynamic_cast<const TavrinError*>(&error);
  // A plain std::exception that is not a TavrinError becomes RuntimeError.
  if (!tavrin_error) return PyExc_RuntimeError;
  switch (tavrin_error->kind()) {
    case TavrinError::Kind::InvalidArgument: return PyExc_ValueError;
    case TavrinError::Kind::ConnectionFailed: return PyExc_ConnectionError;
    case TavrinError::Kind::OutOfRange: return PyExc_IndexError;
    default: return PyExc_RuntimeError;
  }
}

PyObject* type_for(const std::exception& error, const ErrorMapping& mapping) {
  return mapping.type ? mapping.type : python_type_of(error);
}

}  // namespace

void set_current_error(const ErrorMapping& mapping) noexcept {
  try {
    // Rethrowing is how the type of the exception being handled is tested; with no exception being
    // handled, throw; calls std::terminate.
    throw;
  } catch (py::error_already_set& error) {
    // restore makes the Python error held by the exception the interpreter's current error again.
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(type_for(error, mapping), error_text(error, mapping).c_str());
  } catch (...) {
    // An exception of a type outside std::exception has no text, so the message is the prefix
    // followed by "unknown error".
    PyErr_SetString(mapping.type ? mapping.type : PyExc_RuntimeError,
                    (std::string(mapping.prefix) + "unknown error").c_str());
  }
}

TAVRIN_CATCHES_FORCED_UNWIND void rethrow_as_python(const ErrorMapping& mapping) {
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    // A forced unwind that is caught must be rethrown, or the ending thread cannot finish
    // unwinding.
    throw;
  } catch (const py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    set_current_error(mapping);
    // error_already_set fetches the error that set_current_error has just set.
    throw py::error_already_set();
  }
}

py::object python_exception(const std::exception& error, const ErrorMapping& mapping) {
  // Calls the type with the text, as in ValueError("..."), which builds the exception without
  // setting any error.
  return py::reinterpret_borrow<py::object>(type_for(error, mapping))(error_text(error, mapping));
}

}  // namespace tavrin::types
