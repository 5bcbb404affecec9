// The failure record: the JSON text a failed execution stores as its error,
// {"backtrace":[...],"exception_class":"...","message":"..."}, which the
// dashboard reads back. Callers hold the interpreter lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pytypes.h>

namespace tavrin::types {

// The record of a raised exception: its traceback lines as the interpreter
// prints them (header and frames), its class's __name__ and its str().
std::string failure_record(pybind11::handle exception);

// The record of an outcome a Python loop reports: `traceback` split into lines.
std::string failure_record(std::string_view exception_class, std::string_view message, std::string_view traceback);

// The text of a new reference that should be a str (released here); `fallback`
// when it is null, not a str or not readable. Never leaves an error set.
std::string text_or(PyObject* text, const char* fallback);

// The __name__ of the exception's class, or `fallback`.
std::string exception_class_name(pybind11::handle exception, const char* fallback);

// The exception as the interpreter prints it, trailing whitespace removed;
// none without a traceback or when printing fails.
std::optional<std::string> printed_traceback(pybind11::handle exception);

}  // namespace tavrin::types
