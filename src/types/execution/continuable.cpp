/*
 * Exposes resumable steps to Python job code as three native classes that share one
 * ContinuationContext. A Continuable's step() declares the step with the context and builds a
 * StepContext. That StepContext holds the saved cursor when the step is resumed, the start value's
 * JSON form for a fresh step, or no cursor when the step is skipped. step() then either returns a
 * StepContextManager for a `with` block or runs the callback at once. A non-skipped step runs
 * between begin_running and end_running, which is told whether the cursor moved, and is marked
 * complete only when its code ends without an exception. StepContext's set and advance record the
 * new cursor with the context and then checkpoint, where an interruption surfaces as
 * JobInterrupted.
 */
#include "types/execution/continuable.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "types/execution/cursor_values.hpp"
#include "types/job/continuation_exceptions.hpp"
#include "types/support/arguments.hpp"
#include "types/support/native_object.hpp"
#include "types/support/python_class_support.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;
using nlohmann::json;

namespace tavrin::types {
namespace {

using continuation::ContinuationContext;
using continuation::StepError;

// Log target shared by the trace and debug messages of step entry, skipping, completion and
// interruption.
constexpr const char* kContinuableTarget = "tavrin::continuation";

// Native payload of a Python Continuable; the context is shared so that every StepContext and
// manager made from it reports to the same context.
struct Continuable {
  std::shared_ptr<ContinuationContext> context;
};

// `cursor` is the live value while `initial_cursor` keeps the value the step started with, so
// advanced() can compare the two; `skip` and `resumed` come from the context's declaration.
struct StepContext {
  std::optional<json> cursor;
  std::optional<json> initial_cursor;
  std::string step_name;
  bool skip = false;
  bool resumed = false;
  std::shared_ptr<ContinuationContext> context;

  // Moved when exactly one side is set, or both are set and differ; e.g. no start and cursor 1
  // gives true, while 3 and 3 gives false.
  bool advanced() const {
    if (cursor.has_value() != initial_cursor.has_value()) return true;
    return cursor && !continuation::json_strictly_equal(*cursor, *initial_cursor);
  }

  // A StepError from the context becomes a Python exception, JobInterrupted for an interruption,
  // so job code can let it unwind the step.
  void checkpoint() const {
    try {
      context->checkpoint(step_name, cursor);
    } catch (const StepError& error) {
      raise_step_error(error);
    }
  }

  // The cursor is stored and handed to the context before checkpointing, so an interruption raised
  // by the checkpoint comes after the new value is recorded.
  void set_cursor(json value) {
    cursor = std::move(value);
    context->record_cursor(step_name, *cursor);
    checkpoint();
  }
};

// Keeps a Python reference to its StepContext so the same object is returned by __enter__;
// `entered` only feeds the repr.
struct StepContextManager {
  std::string step_name;
  py::object step_context;  // the StepContext
  std::shared_ptr<ContinuationContext> context;
  bool entered = false;

  StepContext& step() const;
};

PyTypeObject* step_context_type();
PyTypeObject* step_context_manager_type();

StepContext& StepContextManager::step() const { return native_value<StepContext>(step_context.ptr()); }

// Raises a plain Exception, used for cursors that advance() cannot step forward on its own.
[[noreturn]] void raise_plain(const char* message) { types::raise_python_error(PyExc_Exception, message); }

// The text with its last character replaced by the next one; unchanged when
// there is none or the next is no character.
std::string successor(std::string text) {
  if (text.empty()) return text;
  // Walks back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character;
  // for "aé" the two bytes of "é" start at index 1.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // Strict decoding makes bytes that are not valid UTF-8 raise the Python error instead of being
  // replaced.
  const py::str last = py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(text.data() + start, static_cast<Py_ssize_t>(text.size() - start), "strict"));
  if (!last) throw py::error_already_set();
  const Py_UCS4 code = PyUnicode_ReadChar(last.ptr(), 0) + 1;
  // A successor that would land in the surrogate range or past U+10FFFF leaves the text as it was;
  // e.g. a last character U+D7FF gives back the same text.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return text;
  const py::str next = py::reinterpret_steal<py::str>(PyUnicode_FromOrdinal(static_cast<int>(code)));
  if (!next) throw py::error_already_set();
  // The untouched prefix keeps its bytes, and only the final character is re-encoded; "ab" becomes
  // "ac".
  return text.substr(0, start) + types::str_text(next);
}

// Non-negative results are stored as unsigned JSON; INT64_MAX becomes 2^63 unsigned instead of
// overflowing. For example, -1 gives unsigned 0 and -5 gives signed -4.
json increment(std::int64_t value) {
  if (value == INT64_MAX) return json(static_cast<std::uint64_t>(value) + 1);
  const std::int64_t next = value + 1;
  return next >= 0 ? json(static_cast<std::uint64_t>(next)) : json(next);
}

// With no cursor the first advance gives 1; integers gain one and strings take their successor.
// Floats, unsigned values above INT64_MAX and every other type raise.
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

// A Python int that fits a long long is incremented, and an str takes its successor; e.g. from_=4
// gives 5 and from_="b" gives "c".
json advanced_from(py::handle from) {
  if (PyLong_Check(from.ptr())) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(from.ptr(), &overflow);
    if (overflow == 0 && !(value == -1 && PyErr_Occurred())) return increment(value);
    // An int too large for a long long drops its overflow error and is stored as its own JSON
    // form, without adding one.
    PyErr_Clear();
  }
  if (PyUnicode_Check(from.ptr())) return successor(types::str_text(from));
  return pyobject_to_json(from);
}

// Counts parameters through inspect.signature, so a callback taking any parameter receives the
// StepContext.
std::size_t parameter_count(py::handle callback) {
  const py::object signature = python_call(py::module_::import("inspect").attr("signature"), py::make_tuple(callback));
  return py::len(signature.attr("parameters"));
}

// The step's cursor is chosen here, and so is whether the caller gets a context manager or the
// callback runs now; a declaration the context rejects is raised as a Python exception.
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
  // The cursor is passed twice, as current and initial value, so advanced() starts out false.
  py::object step_object = py::reinterpret_steal<py::object>(new_native(
      step_context_type(), StepContext{cursor, cursor, name, declared.skip, declared.resumed, self.context}));
  if (callback.is_none()) {
    return py::reinterpret_steal<py::object>(
        new_native(step_context_manager_type(), StepContextManager{name, std::move(step_object), self.context}));
  }
  // A step completed in an earlier run returns None without calling the callback or touching the
  // running state.
  if (declared.skip) {
    TAVRIN_LOG_TRACE(kContinuableTarget, "Step '{}' already completed, skipping callback", name);
    return py::none();
  }
  self.context->begin_running(name);
  StepContext& step_context = native_value<StepContext>(step_object.ptr());
  try {
    if (parameter_count(callback) > 0) {
      python_call(callback, py::make_tuple(step_object));
    } else {
      python_call(callback);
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

// Skipped steps never begin running; the StepContext object is returned so `with ... as step`
// binds it.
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

// Returning false keeps Python from suppressing the block's exception. Completion happens only
// when the block ended without one, and a skipped step is neither completed nor logged.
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

// The first line followed by "--" follows CPython's docstring convention that supplies the
// method's text signature.
constexpr const char* kStepDoc = R"(step($self, name, callback=None, *, start=None, isolated=False)
--

Create a step context for the given step name.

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

// ---- the Python classes

PyObject* continuable_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  // Accepts no arguments and gives a Continuable built from Python its own fresh context with
  // empty saved state, unlike new_continuable, which wraps a given one.
  return guarded([&] {
    match_arguments<0>(args, kwargs, "Continuable", {}, 0);
    return new_native(cls, Continuable{std::make_shared<ContinuationContext>(continuation::ContinuationState{}, 0,
                                                                              std::nullopt)});
  });
}

PyObject* step_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [name, callback, start, isolated] =
        match_arguments<4>(args, kwargs, "step", {"name", "callback", "start", "isolated"}, 1, true, 2);
    const std::string step_name = str_argument(name, "name");
    bool is_isolated = false;
    // PyObject_IsTrue returns -1 when the truth test itself raised, which is rethrown; absent
    // `isolated` stays false.
    if (isolated) {
      const int truth = PyObject_IsTrue(isolated);
      if (truth < 0) throw py::error_already_set();
      is_isolated = truth == 1;
    }
    // Absent optional arguments become None, which step() reads as "no callback" and "no start
    // value".
    const auto object_or_none = [](PyObject* value) {
      return value ? py::reinterpret_borrow<py::object>(value) : py::none();
    };
    // release() hands the new reference to CPython as the method's return value.
    return step(native_value<Continuable>(self), step_name, object_or_none(callback), object_or_none(start),
                is_isolated)
        .release()
        .ptr();
  });
}

PyObject* resumptions(PyObject* self, void*) {
  return PyLong_FromLongLong(native_value<Continuable>(self).context->resumptions());
}

PyObject* continuable_repr(PyObject* self) {
  return guarded([&] { return py::str(native_value<Continuable>(self).context->repr()).release().ptr(); });
}

PyMethodDef continuable_methods[] = {
    {"step", with_keywords(step_method), METH_VARARGS | METH_KEYWORDS, kStepDoc},
    {},
};

PyGetSetDef continuable_properties[] = {
    {"resumptions", resumptions, nullptr, "Get the number of times this job has been resumed", nullptr},
    {},
};

PyObject* make_continuable_class() {
  return make_native_class<Continuable>(
      {.name = "tavrin.Continuable",
       .doc = "Continuable()\n--\n\nMain continuation manager, exposed to Python as a mixin",
       .methods = continuable_methods,
       .properties = continuable_properties,
       .repr = continuable_repr,
       .construct = continuable_new});
}

LazyClass continuable_class(make_continuable_class);

StepContext& step_context_of(PyObject* self) { return native_value<StepContext>(self); }

// Returns None when the step has no cursor, e.g. a fresh step started without `start`.
PyObject* cursor(PyObject* self, void*) {
  return guarded([&] {
    const std::optional<json>& value = step_context_of(self).cursor;
    return (value ? json_to_pyobject(*value) : py::none()).release().ptr();
  });
}

PyObject* skip(PyObject* self, void*) { return PyBool_FromLong(step_context_of(self).skip); }
PyObject* resumed(PyObject* self, void*) { return PyBool_FromLong(step_context_of(self).resumed); }
PyObject* advanced(PyObject* self, void*) { return PyBool_FromLong(step_context_of(self).advanced()); }

PyObject* set_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [value] = match_arguments<1>(args, kwargs, "set", {"value"}, 1);
    step_context_of(self).set_cursor(pyobject_to_json(value));
    Py_RETURN_NONE;
  });
}

// With from_ the new cursor derives from from_ alone, ignoring the current cursor; e.g.
// advance(from_=0) after item 0 stores 1, so a resumed `range(step.cursor or 0, ...)` starts at
// item 1.
PyObject* advance_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [from] = match_arguments<1>(args, kwargs, "advance", {"from_"}, 0);
    StepContext& context = step_context_of(self);
    context.set_cursor(from ? advanced_from(from) : advanced_cursor(context.cursor));
    Py_RETURN_NONE;
  });
}

PyObject* checkpoint_method(PyObject* self, PyObject*) {
  return guarded([&] {
    step_context_of(self).checkpoint();
    Py_RETURN_NONE;
  });
}

// The skip flag is shown under the label `noop`.
PyObject* step_context_repr(PyObject* self) {
  return guarded([&] {
    const StepContext& context = step_context_of(self);
    return py::str(fmt::format("StepContext(step='{}', cursor={}, noop={})", context.step_name,
                               continuation::cursor_debug(context.cursor), context.skip))
        .release()
        .ptr();
  });
}

PyMethodDef step_context_methods[] = {
    {"set", with_keywords(set_method), METH_VARARGS | METH_KEYWORDS,
     "set($self, value)\n--\n\nDirectly set the cursor value and check for interruption.\n\nCalls checkpoint after "
     "setting."},
    {"advance", with_keywords(advance_method), METH_VARARGS | METH_KEYWORDS,
     "advance($self, from_=None)\n--\n\nAdvance the cursor and check for interruption.\n\n"
     "Uses the successor of `from_` (or adds one for integers) and calls checkpoint after advancing."},
    {"checkpoint", checkpoint_method, METH_NOARGS,
     "checkpoint($self)\n--\n\nCheck if the job should be interrupted (e.g., due to shutdown signal)\n\n"
     "Raises JobInterrupted if interruption is needed"},
    {},
};

PyGetSetDef step_context_properties[] = {
    {"cursor", cursor, nullptr,
     "Get the current cursor value\n\nReturns None on first execution, or the saved cursor value when resuming",
     nullptr},
    {"skip", skip, nullptr,
     "Check if this step should be skipped (already completed in a previous run)\n\n"
     "Use it to guard code that must not run again:\n\n    if not step.skip:\n        do_work()",
     nullptr},
    {"resumed", resumed, nullptr, "Check if this step was resumed from a previous execution", nullptr},
    {"advanced", advanced, nullptr, "Check if the cursor has been advanced during this execution", nullptr},
    {},
};

PyObject* make_step_context_class() {
  return make_native_class<StepContext>({.name = "tavrin.StepContext",
                                         .doc = "Context for a single step, exposed to Python",
                                         .methods = step_context_methods,
                                         .properties = step_context_properties,
                                         .repr = step_context_repr});
}

LazyClass step_context_class(make_step_context_class);

StepContextManager& manager_of(PyObject* self) { return native_value<StepContextManager>(self); }

PyObject* enter_method(PyObject* self, PyObject*) {
  return guarded([&] { return enter(manager_of(self)).release().ptr(); });
}

// All three exit arguments are required, but only exc_type is read.
PyObject* exit_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [exc_type, exc_val, exc_tb] =
        match_arguments<3>(args, kwargs, "__exit__", {"exc_type", "_exc_val", "_exc_tb"}, 3);
    return PyBool_FromLong(exit(manager_of(self), exc_type));
  });
}

PyObject* manager_repr(PyObject* self) {
  return guarded([&] {
    const StepContextManager& manager = manager_of(self);
    return py::str(fmt::format("StepContextManager(step='{}', entered={})", manager.step_name, manager.entered))
        .release()
        .ptr();
  });
}

PyMethodDef manager_methods[] = {
    {"__enter__", enter_method, METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", with_keywords(exit_method), METH_VARARGS | METH_KEYWORDS,
     "__exit__($self, exc_type, _exc_val, _exc_tb)\n--\n\n"},
    {},
};

PyObject* make_manager_class() {
  return make_native_class<StepContextManager>({.name = "tavrin.StepContextManager",
                                                .doc = "Context manager for step execution",
                                                .methods = manager_methods,
                                                .repr = manager_repr});
}

LazyClass manager_class(make_manager_class);

// The lazily held class objects are cast to type objects for new_native.
PyTypeObject* step_context_type() { return reinterpret_cast<PyTypeObject*>(step_context_class.get().ptr()); }
PyTypeObject* step_context_manager_type() { return reinterpret_cast<PyTypeObject*>(manager_class.get().ptr()); }

}  // namespace

// Any kind other than Interrupted maps to InvalidStepError; the message is the error's what().
void raise_step_error(const StepError& error) {
  const py::handle cls =
      error.kind() == StepError::Kind::Interrupted ? job_interrupted_class() : invalid_step_error_class();
  types::raise_python_error(cls.ptr(), error.what());
}

void register_continuation_classes(py::module_& m) {
  m.add_object("Continuable", continuable_class.get());
  m.add_object("StepContext", step_context_class.get());
  m.add_object("StepContextManager", manager_class.get());
}

// Wraps an existing context, so the Python object sees that context's saved state rather than a
// fresh one.
py::object new_continuable(std::shared_ptr<ContinuationContext> context) {
  auto* cls = reinterpret_cast<PyTypeObject*>(continuable_class.get().ptr());
  return py::reinterpret_steal<py::object>(new_native(cls, Continuable{std::move(context)}));
}

// PyObject_TypeCheck also accepts subclasses, so objects whose class derives from Continuable
// yield their context; anything else yields null.
std::shared_ptr<ContinuationContext> continuable_context(py::handle obj) {
  auto* cls = reinterpret_cast<PyTypeObject*>(continuable_class.get().ptr());
  if (!PyObject_TypeCheck(obj.ptr(), cls)) return nullptr;
  return native_value<Continuable>(obj.ptr()).context;
}

}  // namespace tavrin::types
