#include "types/execution/continuable.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "types/execution/bind_once.hpp"
#include "types/execution/cursor_values.hpp"
#include "types/job/continuation_exceptions.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;
using nlohmann::json;

namespace tavrin::types {
namespace {

using continuation::ContinuationContext;
using continuation::StepError;

constexpr const char* kContinuableTarget = "tavrin::continuation";

struct Continuable {
  std::shared_ptr<ContinuationContext> context;
};

struct StepContext {
  std::optional<json> cursor;
  std::optional<json> initial_cursor;
  std::string step_name;
  bool skip = false;
  bool resumed = false;
  std::shared_ptr<ContinuationContext> context;

  bool advanced() const {
    if (cursor.has_value() != initial_cursor.has_value()) return true;
    return cursor && !continuation::json_strictly_equal(*cursor, *initial_cursor);
  }

  void checkpoint() const {
    try {
      context->checkpoint(step_name, cursor);
    } catch (const StepError& error) {
      raise_step_error(error);
    }
  }

  void set_cursor(json value) {
    cursor = std::move(value);
    context->record_cursor(step_name, *cursor);
    checkpoint();
  }
};

struct StepContextManager {
  std::string step_name;
  py::object step_context;  // the StepContext
  std::shared_ptr<ContinuationContext> context;
  bool entered = false;

  StepContext& step() const { return step_context.cast<StepContext&>(); }
};

[[noreturn]] void raise_plain(const char* message) { types::raise_python_error(PyExc_Exception, message); }

// The text with its last character replaced by the next one; unchanged when
// there is none or the next is no character.
std::string successor(std::string text) {
  if (text.empty()) return text;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const py::str last = py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(text.data() + start, static_cast<Py_ssize_t>(text.size() - start), "strict"));
  if (!last) throw py::error_already_set();
  const Py_UCS4 code = PyUnicode_ReadChar(last.ptr(), 0) + 1;
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return text;
  const py::str next = py::reinterpret_steal<py::str>(PyUnicode_FromOrdinal(static_cast<int>(code)));
  if (!next) throw py::error_already_set();
  return text.substr(0, start) + types::str_text(next);
}

json increment(std::int64_t value) {
  if (value == INT64_MAX) return json(static_cast<std::uint64_t>(value) + 1);
  const std::int64_t next = value + 1;
  return next >= 0 ? json(static_cast<std::uint64_t>(next)) : json(next);
}

json advanced_cursor(const std::optional<json>& cursor) {
  if (!cursor) return json(std::uint64_t{1});
  if (cursor->is_number_unsigned()) {
    if (cursor->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      raise_plain("Cannot advance non-integer cursor without from_ value");
    }
    return increment(cursor->get<std::int64_t>());
  }
  if (cursor->is_number_integer()) return increment(cursor->get<std::int64_t>());
  if (cursor->is_number_float()) raise_plain("Cannot advance non-integer cursor without from_ value");
  if (cursor->is_string()) return successor(cursor->get<std::string>());
  raise_plain("Cannot advance cursor of this type without from_ value");
}

json advanced_from(py::handle from) {
  if (PyLong_Check(from.ptr())) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(from.ptr(), &overflow);
    if (overflow == 0 && !(value == -1 && PyErr_Occurred())) return increment(value);
    PyErr_Clear();
  }
  if (PyUnicode_Check(from.ptr())) return successor(types::str_text(from));
  return pyobject_to_json(from);
}

std::size_t parameter_count(py::handle callback) {
  const py::object signature = py::module_::import("inspect").attr("signature")(callback);
  return py::len(signature.attr("parameters"));
}

py::object step(Continuable& self, const std::string& name, py::object callback, py::object start, bool isolated) {
  continuation::StepStart declared;
  try {
    declared = self.context->declare(name, isolated);
  } catch (const StepError& error) {
    raise_step_error(error);
  }
  std::optional<json> cursor;
  if (!declared.skip) {
    if (declared.resumed) {
      cursor = declared.saved_cursor;
    } else if (!start.is_none()) {
      try {
        cursor = pyobject_to_json(start);
      } catch (const py::error_already_set&) {
        // A start value without a JSON form leaves the step without a cursor.
      }
    }
  }
  py::object step_object =
      py::cast(StepContext{cursor, cursor, name, declared.skip, declared.resumed, self.context});
  if (callback.is_none()) return py::cast(StepContextManager{name, std::move(step_object), self.context});
  if (declared.skip) {
    TAVRIN_LOG_TRACE(kContinuableTarget, "Step '{}' already completed, skipping callback", name);
    return py::none();
  }
  self.context->begin_running(name);
  StepContext& step_context = step_object.cast<StepContext&>();
  try {
    if (parameter_count(callback) > 0) {
      callback(step_object);
    } else {
      callback();
    }
  } catch (...) {
    self.context->end_running(step_context.advanced());
    throw;
  }
  self.context->end_running(step_context.advanced());
  self.context->complete(name);
  TAVRIN_LOG_TRACE(kContinuableTarget, "Step '{}' completed via callback", name);
  return py::none();
}

py::object enter(StepContextManager& self) {
  self.entered = true;
  StepContext& step_context = self.step();
  if (step_context.skip) {
    TAVRIN_LOG_TRACE(kContinuableTarget, "Step '{}' already completed, skipping", self.step_name);
  } else {
    TAVRIN_LOG_TRACE(kContinuableTarget, "Entering step '{}'", self.step_name);
    self.context->begin_running(self.step_name);
  }
  return self.step_context;
}

bool exit(StepContextManager& self, py::handle exc_type) {
  StepContext& step_context = self.step();
  self.context->end_running(step_context.advanced());
  if (step_context.skip) return false;
  if (exc_type.is_none()) {
    self.context->complete(self.step_name);
    TAVRIN_LOG_TRACE(kContinuableTarget, "Step '{}' completed", self.step_name);
  } else if (exc_type.ptr() == job_interrupted_class().ptr()) {
    TAVRIN_LOG_DEBUG(kContinuableTarget, "Step '{}' interrupted, state saved for resumption", self.step_name);
  }
  return false;
}

constexpr const char* kStepDoc = R"(Create a step context for the given step name.

Use as a context manager for steps with a cursor:

    with self.step("process") as step:
        for i in range(step.cursor or 0, len(items)):
            handle(items[i])
            step.advance(from_=i)

or with a callback for simple steps:

    self.step("notify", lambda: send_notification())

Args:
    name: Unique name for this step
    callback: Optional callable to execute (if None, returns context manager)
    start: Initial cursor value for the step
    isolated: If True, ensures this step runs in its own execution)";

}  // namespace

void raise_step_error(const StepError& error) {
  const py::handle cls =
      error.kind() == StepError::Kind::Interrupted ? job_interrupted_class() : invalid_step_error_class();
  types::raise_python_error(cls.ptr(), error.what());
}

void register_continuation_classes(py::module_& m) {
  if (bind_existing_class<Continuable>(m, "Continuable")) {
    bind_existing_class<StepContext>(m, "StepContext");
    bind_existing_class<StepContextManager>(m, "StepContextManager");
    return;
  }
  py::class_<Continuable>(m, "Continuable", py::is_final(), "Main continuation manager, exposed to Python as a mixin")
      .def(py::init([] {
             return Continuable{std::make_shared<ContinuationContext>(continuation::ContinuationState{}, 0,
                                                                      std::nullopt)};
           }),
           "Main continuation manager, exposed to Python as a mixin")
      .def("step", &step, py::arg("name"), py::arg("callback") = py::none(), py::kw_only(),
           py::arg("start") = py::none(), py::arg("isolated") = false, kStepDoc)
      .def_property_readonly(
          "resumptions", [](const Continuable& self) { return self.context->resumptions(); },
          "Get the number of times this job has been resumed")
      .def("__repr__", [](const Continuable& self) { return self.context->repr(); });

  py::class_<StepContext>(m, "StepContext", py::is_final(), "Context for a single step, exposed to Python")
      .def_property_readonly(
          "cursor",
          [](const StepContext& self) -> py::object {
            return self.cursor ? json_to_pyobject(*self.cursor) : py::none();
          },
          "Get the current cursor value\n\nReturns None on first execution, or the saved cursor value when resuming")
      .def_property_readonly(
          "skip", [](const StepContext& self) { return self.skip; },
          "Check if this step should be skipped (already completed in a previous run)\n\n"
          "Use it to guard code that must not run again:\n\n    if not step.skip:\n        do_work()")
      .def_property_readonly(
          "resumed", [](const StepContext& self) { return self.resumed; },
          "Check if this step was resumed from a previous execution")
      .def_property_readonly(
          "advanced", [](const StepContext& self) { return self.advanced(); },
          "Check if the cursor has been advanced during this execution")
      .def(
          "set", [](StepContext& self, py::handle value) { self.set_cursor(pyobject_to_json(value)); },
          py::arg("value"), "Directly set the cursor value and check for interruption.\n\nCalls checkpoint after setting.")
      .def(
          "advance",
          [](StepContext& self, py::handle from) {
            self.set_cursor(from.is_none() ? advanced_cursor(self.cursor) : advanced_from(from));
          },
          py::arg("from_") = py::none(),
          "Advance the cursor and check for interruption.\n\n"
          "Uses the successor of `from_` (or adds one for integers) and calls checkpoint after advancing.")
      .def(
          "checkpoint", [](const StepContext& self) { self.checkpoint(); },
          "Check if the job should be interrupted (e.g., due to shutdown signal)\n\n"
          "Raises JobInterrupted if interruption is needed")
      .def("__repr__", [](const StepContext& self) {
        return fmt::format("StepContext(step='{}', cursor={}, noop={})", self.step_name,
                           continuation::cursor_debug(self.cursor), self.skip);
      });

  py::class_<StepContextManager>(m, "StepContextManager", py::is_final(), "Context manager for step execution")
      .def("__enter__", &enter)
      .def(
          "__exit__",
          [](StepContextManager& self, py::handle exc_type, py::handle, py::handle) { return exit(self, exc_type); },
          py::arg("exc_type"), py::arg("_exc_val"), py::arg("_exc_tb"))
      .def("__repr__", [](const StepContextManager& self) {
        return fmt::format("StepContextManager(step='{}', entered={})", self.step_name, self.entered);
      });
}

py::object new_continuable(std::shared_ptr<ContinuationContext> context) {
  return py::cast(Continuable{std::move(context)});
}

std::shared_ptr<ContinuationContext> continuable_context(py::handle obj) {
  if (!py::isinstance<Continuable>(obj)) return nullptr;
  return obj.cast<Continuable&>().context;
}

}  // namespace tavrin::types
