/*
 * Defines tavrin.ActiveLogger, a stateless type whose five methods each take one message and
 * forward it to the logging system at the method's level. Each method is its own log_at
 * instantiation with its own static callsite, so level filtering is decided per method by
 * logging::detail::passes before anything is emitted. The type is built on the first
 * new_active_logger call, which makes an instance by calling the class.
 */
#include "types/job/active_logger.hpp"

#include <string>

#include "types/support/arguments.hpp"
#include "types/support/python_class_support.hpp"
#include "logging/log.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// The one argument `message`, by position or keyword, as text.
std::string message_argument(PyObject* args, PyObject* kwargs, logging::Level level) {
  // Argument errors are reported under the level's lowercase name, which is also the method's
  // name.
  const std::string method(logging::level_lower(level));
  const auto [message] = match_arguments<1>(args, kwargs, method.c_str(), {"message"}, 1);
  return str_argument(message, "message");
}

// The method named after its level (`info` writes at INFO).
template <logging::Level Level>
PyObject* log_at(PyObject*, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const std::string message = message_argument(args, kwargs, Level);
    // One callsite per template instantiation, so one per level. It is constant-initialized, with
    // this line as its recorded line.
    static constinit logging::Callsite site{Level, "tavrin::types", __LINE__};
    // The message is passed as an argument to "{}", so braces in user text are never read as
    // format fields.
    if (logging::detail::passes(site)) logging::detail::emit(site, logging::make_fields(), "{}", message);
    Py_RETURN_NONE;
  });
}

PyMethodDef logger_methods[] = {
    {"trace", types::with_keywords(log_at<logging::Level::Trace>), kKeywordMethodFlags, "trace($self, message)\n--\n\n"},
    {"debug", types::with_keywords(log_at<logging::Level::Debug>), kKeywordMethodFlags, "debug($self, message)\n--\n\n"},
    {"info", types::with_keywords(log_at<logging::Level::Info>), kKeywordMethodFlags, "info($self, message)\n--\n\n"},
    {"warn", types::with_keywords(log_at<logging::Level::Warn>), kKeywordMethodFlags, "warn($self, message)\n--\n\n"},
    {"error", types::with_keywords(log_at<logging::Level::Error>), kKeywordMethodFlags, "error($self, message)\n--\n\n"},
    {},
};

PyObject* make_logger_class() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("ActiveLogger()\n--\n\n")},
      {Py_tp_methods, logger_methods},
      {0, nullptr},
  };
  // The basic size is a bare PyObject, because instances carry no data of their own.
  PyType_Spec type_spec{"tavrin.ActiveLogger", static_cast<int>(sizeof(PyObject)), 0, Py_TPFLAGS_DEFAULT, slots};
  return PyType_FromSpec(&type_spec);
}

constinit types::LazyClass logger_class{make_logger_class};

}  // namespace

py::object new_active_logger() { return logger_class.get()(); }

}  // namespace tavrin::types
