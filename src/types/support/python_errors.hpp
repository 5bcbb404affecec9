// The one way failures of C++ code reach Python. Every binding maps its
// failures through here, so which exception Python sees, and with what
// message, is decided in one place:
//   - a Python exception (pybind11::error_already_set, or one of pybind11's
//     builtin exceptions such as pybind11::value_error) stays as it is;
//   - std::bad_alloc becomes MemoryError;
//   - any other error (TavrinError of every kind, db::DbError, any
//     std::exception) becomes `mapping.type`, with the message
//     `mapping.prefix` followed by the error's text: what() (for a TavrinError
//     its message, "Database error: ..."), or a TavrinError's debug form when
//     the caller asks for it.
// Where the caller picks no type, the error's kind does:
//   TavrinError InvalidArgument   -> ValueError
//   TavrinError ConnectionFailed  -> ConnectionError
//   TavrinError OutOfRange        -> IndexError
//   any other error               -> RuntimeError
// Those three kinds have no message prefix, so Python sees their text as is.
// Everything here needs the interpreter lock.
#pragma once

#include <Python.h>
#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <string_view>

#include "utils/thread_exit.hpp"

namespace tavrin::types {

// Which text of the error follows the prefix.
enum class ErrorText {
  Message,  // what(): "Database error: connection refused"
  Debug,    // a TavrinError's debug form, `Database(DbError { kind: ... })`; what() for other errors
};

struct ErrorMapping {
  PyObject* type = nullptr;  // null: by the error's kind
  std::string_view prefix = {};
  ErrorText text = ErrorText::Message;
};

// Sets the Python error that the exception being handled maps to. Call it
// only inside a catch block, never for abi::__forced_unwind: the unwinding of
// a thread that the interpreter ends must go on.
void set_current_error(const ErrorMapping& mapping = {}) noexcept;

// Throws the exception being handled on as a Python error: Python exceptions,
// std::bad_alloc and the unwinding of an ending thread unchanged, any other
// error as pybind11::error_already_set holding the exception it maps to. Call
// it only inside a catch block.
[[noreturn]] void rethrow_as_python(const ErrorMapping& mapping = {});

// The exception object `error` maps to, made without raising it (for code
// that throws it into a generator before raising it).
pybind11::object python_exception(const std::exception& error, const ErrorMapping& mapping = {});

// Takes over a new reference from the C API, raising its pending error when there is none.
inline pybind11::object steal_or_raise(PyObject* made) {
  if (!made) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(made);
}

// Runs `body` and gives its result; a failure is thrown on by rethrow_as_python.
//   url = with_error_mapping({PyExc_ValueError, "Invalid database URL: "}, [&] { return parse(text); });
template <class Body>
decltype(auto) with_error_mapping(const ErrorMapping& mapping, Body&& body) {
  try {
    return body();
  } catch (...) {
    rethrow_as_python(mapping);
  }
}

// Runs the body of a CPython slot function: its result, or null with the
// Python error set that the failure maps to by default. Only the unwinding of
// a thread the interpreter ends passes through (see utils/thread_exit.hpp).
template <class Body>
TAVRIN_CATCHES_FORCED_UNWIND PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_current_error();
  }
  return nullptr;
}

}  // namespace tavrin::types
