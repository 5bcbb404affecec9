/*
 * Builds and stores one job, both for Tavrin.perform_later and for the job class's own
 * perform_later. perform_later_from_job_class picks the client with client_for and strips the
 * positional argument that named it. It then calls perform_later, which hands the result of
 * prepare to enqueue_with_hooks. prepare reads the class's queue, priority and concurrency,
 * instantiates the class and fills a JobRecord around a new job id. The per-call options
 * _scheduled_at, _queue and _priority are applied next, and a forced queue from the settings
 * overrides everything.
 */
#include "types/job/enqueue_single.hpp"

#include <string>

#include <fmt/format.h>

#include "error/debug_text.hpp"
#include "logging/log.hpp"
#include "types/job/active_job.hpp"
#include "types/job/enqueue_hooks.hpp"
#include "types/job/enqueue_preparation.hpp"
#include "types/support/python_datetime.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/class_attributes.hpp"
#include "utils/datetime_text.hpp"
#include "utils/job_id.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Only an int or float is read, as seconds since the epoch; a bool passes PyLong_Check and becomes
// 0 or 1. Any other value, or a failed conversion, leaves the record's scheduled time unchanged.
std::optional<db::Timestamp> scheduled_at_option(PyObject* value) {
  if (!PyLong_Check(value) && !PyFloat_Check(value)) return std::nullopt;
  const double seconds = PyFloat_Check(value) ? PyFloat_AsDouble(value) : PyLong_AsDouble(value);
  if (seconds == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return timestamp_from_epoch_seconds(seconds);
}

// _scheduled_at, _queue and _priority, each only when it holds a value of its type.
void apply_private_options(core::JobRecord& record, py::handle kwargs) {
  // A None kwargs means the call had no keyword arguments, so there is nothing to override.
  if (kwargs.is_none()) return;
  if (PyObject* value = dict_option(kwargs, "_scheduled_at")) {
    if (const std::optional<db::Timestamp> at = scheduled_at_option(value)) {
      record.scheduled_at = *at;
      TAVRIN_LOG_DEBUG("tavrin::types", "Job scheduled for: {}", utils::format_document_datetime(*at));
    }
  }
  if (PyObject* value = dict_option(kwargs, "_queue")) {
    // A value that text_option does not accept is skipped silently rather than raised as an error.
    if (std::optional<std::string> queue = text_option(value)) {
      TAVRIN_LOG_DEBUG("tavrin::types", "Job queue overridden to: {}", *queue);
      record.queue_name = std::move(*queue);
    }
  }
  // When int32_of gives nothing, the class priority set earlier stays.
  if (PyObject* value = dict_option(kwargs, "_priority"); value && PyLong_Check(value)) {
    if (const std::optional<std::int32_t> priority = types::int32_of(value)) {
      record.priority = *priority;
      TAVRIN_LOG_DEBUG("tavrin::types", "Job priority overridden to: {}", *priority);
    }
  }
}

// Everything but the hooks and the database: the job instance and the record to store.
HookedEnqueue prepare(const context::AppContext& ctx, py::handle klass, py::handle args, py::handle kwargs) {
  // The message names the actual type: passing an instance of Foo gives "'Foo' object is not an
  // instance of 'type'".
  if (!PyType_Check(klass.ptr())) {
    types::raise_python_error(PyExc_TypeError, "argument 'klass': '" + types::type_qualname(klass) +
                                                   "' object is not an instance of 'type'");
  }
  const std::string class_name = job_class_name(klass);
  // The queue is resolved with this call's args and kwargs, because a queue declared as a callable
  // is evaluated on each enqueue.
  const std::string queue = resolve_class_queue(klass, args, kwargs);
  const std::int32_t priority = types::extract_class_priority(klass).value_or(0);
  // The instance must exist before the record is built, since job_record_of reads the base record
  // from it.
  py::object instance = python_call(klass);
  JobConcurrency concurrency = resolve_concurrency(ctx, class_name, args, kwargs, false);
  // The same id goes both into the argument document and into active_job_id, which keeps the
  // stored arguments and the record linked.
  const std::string job_id = utils::new_job_id();
  std::string document = job_document(args, kwargs, {class_name, job_id, priority, queue});
  if (concurrency.key) {
    TAVRIN_LOG_DEBUG("tavrin::types", "concurrency_key: {} for {}", debug_quoted(*concurrency.key), class_name);
  }
  if (concurrency.limit) TAVRIN_LOG_DEBUG("tavrin::types", "concurrency_limit: {}", *concurrency.limit);

  // The fields set after job_record_of replace whatever the instance carried. The per-call options
  // and the forced queue come last so that they win.
  core::JobRecord record = job_record_of(instance);
  record.class_name = class_name;
  record.arguments = std::move(document);
  record.active_job_id = job_id;
  record.queue_name = queue;
  record.priority = priority;
  record.concurrency_key = std::move(concurrency.key);
  record.concurrency_limit = concurrency.limit;
  record.concurrency_on_conflict = concurrency.on_conflict;
  apply_private_options(record, kwargs);
  // A forced queue beats even a per-call _queue.
  if (const auto& forced = ctx.settings.force_override_queue) {
    record.queue_name = *forced;
    TAVRIN_LOG_DEBUG("tavrin::types", "Job queue forced to '{}' by override", *forced);
  }
  // The instance's reference moves into the PyRef without a count change; the hook flags are
  // looked up by class name.
  return HookedEnqueue{PyRef::steal(instance.release().ptr()), std::move(record), ctx.get_hook_flags(class_name)};
}

// The client the class method enqueues through, and how many leading
// positional arguments chose it.
std::pair<PyObject*, Py_ssize_t> client_for(py::handle cls, py::handle args, py::object& held) {
  // A first positional argument that is a Tavrin instance wins over the class attribute. It is
  // counted as consumed so that it is not stored as a job argument.
  auto* client_class = reinterpret_cast<PyTypeObject*>(tavrin_class().ptr());
  if (PyTuple_GET_SIZE(args.ptr()) > 0 && PyObject_TypeCheck(PyTuple_GET_ITEM(args.ptr(), 0), client_class)) {
    return {PyTuple_GET_ITEM(args.ptr(), 0), 1};
  }
  // held keeps the attribute alive after the return, because the returned pointer is only borrowed
  // from it.
  held = py::reinterpret_steal<py::object>(PyObject_GetAttrString(cls.ptr(), "tavrin"));
  if (held && PyObject_TypeCheck(held.ptr(), client_class)) return {held.ptr(), 0};
  // Clears the AttributeError left by a missing attribute; an attribute that is present but of
  // another type also reaches this point.
  PyErr_Clear();
  const py::object qualname = py::reinterpret_steal<py::object>(PyObject_GetAttrString(cls.ptr(), "__qualname__"));
  // The class name in the message falls back to "job class" when __qualname__ is missing or str()
  // of it fails.
  const py::object name = qualname ? py::reinterpret_steal<py::object>(PyObject_Str(qualname.ptr())) : py::object();
  PyErr_Clear();
  const std::string shown = name ? types::str_text(name) : "job class";
  types::raise_python_error(
      PyExc_TypeError,
      fmt::format("{0} is not registered with a Tavrin instance. Use @tv.register_job, tv.register_job_class({0}), "
                  "or tv.discover_jobs(...) — or pass the Tavrin instance as the first argument to perform_later.",
                  shown));
}

}  // namespace

py::object perform_later(const core::Tavrin& engine, py::handle klass, py::handle args, py::handle kwargs) {
  // All Python-side reading in prepare finishes before enqueue_with_hooks runs, so a failing class
  // check stores nothing.
  return enqueue_with_hooks(engine, prepare(engine.context(), klass, args, kwargs));
}

py::object perform_later_from_job_class(py::handle cls, py::handle args, py::handle kwargs) {
  py::object held;
  const auto [client, consumed] = client_for(cls, args, held);
  // Slices off the consumed client argument: with (client, 1, 2) and consumed 1, the job receives
  // (1, 2).
  const py::object job_args =
      py::reinterpret_steal<py::object>(PyTuple_GetSlice(args.ptr(), consumed, PyTuple_GET_SIZE(args.ptr())));
  if (!job_args) throw py::error_already_set();
  // This shared_ptr, held for the whole call, is what keeps engine valid as perform_later
  // requires.
  const std::shared_ptr<const core::Tavrin> engine = usable_engine(client);
  // A null kwargs handle, meaning no keyword arguments were passed, becomes None, which
  // apply_private_options skips.
  return perform_later(*engine, cls, job_args, kwargs ? kwargs : py::handle(Py_None));
}

}  // namespace tavrin::types
