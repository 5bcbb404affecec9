/*
 * Builds the JSON failure record either from a live Python exception or from a reported class,
 * message and traceback text, splitting the traceback into lines and dumping a compact object with
 * three keys. Reading str() or __name__ falls back to placeholder text and clears the Python error
 * instead of raising.
 */
#include "types/execution/failure_record.hpp"

#include <nlohmann/json.hpp>

#include "types/support/python_call.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Lines split at line feeds, a carriage return before one dropped, no empty
// line after a final line feed.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // "a\r\nb\n" gives ["a", "b"], "a\n\nb" keeps the empty middle line, an empty text gives no
    // lines, and a final "\r" with no line feed after it is kept.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string record(std::vector<std::string> backtrace, std::string_view exception_class, std::string_view message) {
  nlohmann::json out = nlohmann::json::object();
  out["backtrace"] = std::move(backtrace);
  out["exception_class"] = exception_class;
  out["message"] = message;
  // Compact output with non-ASCII kept as is; invalid UTF-8 is replaced with U+FFFD instead of
  // throwing.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "Traceback (most recent call last):" and the frame lines.
std::vector<std::string> traceback_lines(py::handle exception) {
  try {
    const py::object traceback = exception.attr("__traceback__");
    if (traceback.is_none()) return {};
    // format_tb gives one text per frame, each ending in a line feed, so joining them and
    // splitting again yields one entry per printed line; any Python error here leaves the
    // backtrace empty.
    const py::list frames = python_call(py::module_::import("traceback").attr("format_tb"), py::make_tuple(traceback));
    std::string text = "Traceback (most recent call last):\n";
    for (const py::handle frame : frames) text += types::str_text(frame);
    return lines_of(text);
  } catch (py::error_already_set&) {
    return {};
  }
}

// The record says the message is unprintable; the error str() raised is
// dropped, as nothing but the logger may write to the process's streams.
std::string message_of(py::handle exception) {
  PyObject* text = PyObject_Str(exception.ptr());
  if (text) {
    const py::object owned = py::reinterpret_steal<py::object>(text);
    if (const char* data = PyUnicode_AsUTF8(text)) return data;
  }
  PyErr_Clear();
  const std::string name = exception_class_name(exception, "");
  // A ValueError whose str() raises is recorded as "<unprintable ValueError object>".
  return name.empty() ? "<unprintable object>" : "<unprintable " + name + " object>";
}

}  // namespace

std::string failure_record(py::handle exception) {
  return record(traceback_lines(exception), exception_class_name(exception, "UnknownError"), message_of(exception));
}

std::string failure_record(std::string_view exception_class, std::string_view message, std::string_view traceback) {
  return record(lines_of(traceback), exception_class, message);
}

std::string text_or(PyObject* text, const char* fallback) {
  // Owning the reference first releases it on every path, including when it is not a str.
  const py::object owned = py::reinterpret_steal<py::object>(text);
  if (text && PyUnicode_Check(text)) {
    if (const char* data = PyUnicode_AsUTF8(text)) return data;
  }
  PyErr_Clear();
  return fallback;
}

std::string exception_class_name(py::handle exception, const char* fallback) {
  return text_or(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), "__name__"), fallback);
}

std::optional<std::string> printed_traceback(py::handle exception) {
  try {
    if (exception.attr("__traceback__").is_none()) return std::nullopt;
    const py::list parts =
        python_call(py::module_::import("traceback").attr("format_exception"), py::make_tuple(exception));
    std::string text;
    for (const py::handle part : parts) text += types::str_text(part);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  } catch (py::error_already_set&) {
    return std::nullopt;
  }
}

}  // namespace tavrin::types
