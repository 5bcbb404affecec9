// Python exceptions, and the reprs they are described with, as text for log lines.
#pragma once

#include <Python.h>

#include <string>

namespace tavrin::types {

// repr(obj); "<unprintable object>" when repr() fails (its error is cleared).
// The caller holds the interpreter lock.
std::string repr_text(PyObject* obj);

// Takes the current exception out of the interpreter (it is cleared) and gives
// its debug description, as log lines about failed handlers show it:
//   PyErr { type: <class 'ValueError'>, value: ValueError('boom'), traceback: Some(<traceback object at 0x...>) }
// The caller holds the interpreter lock and an exception is set. Call it
// before a log macro, never among its arguments: a line the filter leaves out
// evaluates none of them, and the exception would stay set.
std::string take_python_error_debug();

}  // namespace tavrin::types
