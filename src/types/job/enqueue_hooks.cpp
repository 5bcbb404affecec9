#include "types/job/enqueue_hooks.hpp"

#include <chrono>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "types/job/abort_enqueue.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "types/job/active_job.hpp"
#include "types/job/enqueue_preparation.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/support/python_errors.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

using StoredRow = entities::tavrin_jobs::Model;

// The database work, with the interpreter lock released on this thread: the
// stored row, or why nothing was stored. The clock is read once, as the call
// enters the core: it is the time of every row the enqueue writes.
std::variant<StoredRow, TavrinError> store(const core::Tavrin& engine, const core::JobRecord& record) {
  GilRelease released;
  try {
    return engine.perform_later(record, db::now_utc());
  } catch (const TavrinError& error) {
    return error;
  }
}

py::object enqueue_error(const TavrinError& error) {
  return python_exception(error, {.prefix = "Error: ", .text = ErrorText::Debug});
}

[[noreturn]] void raise_error(const py::object& error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// True when before_enqueue vetoed the job with AbortEnqueue.
bool aborted_by_before_hook(py::handle instance) {
  try {
    instance.attr("before_enqueue")();
    return false;
  } catch (py::error_already_set& error) {
    if (!error.matches(types::abort_enqueue_class())) throw;
    return true;
  }
}

// Advances the around generator; false when it finished without yielding.
bool resume(const py::object& next, const py::object& generator) {
  try {
    next(generator);
    return true;
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_StopIteration)) throw;
    return false;
  }
}

void run_after_hook(py::handle instance) {
  try {
    instance.attr("after_enqueue")();
  } catch (py::error_already_set& error) {
    error.restore();
    TAVRIN_LOG_ERROR("tavrin::types", "after_enqueue hook error: {}", take_python_error_debug());
  }
}

}  // namespace

py::object enqueue_with_hooks(const core::Tavrin& engine, HookedEnqueue job) {
  const py::handle instance = job.instance.get();
  core::JobRecord& record = job.record;
  if (job.hooks.any()) {
    // The hooks see the final queue, priority, job id and document.
    core::JobRecord& seen = job_record_of(instance);
    seen.queue_name = record.queue_name;
    seen.arguments = record.arguments;
    seen.active_job_id = record.active_job_id;
    seen.priority = record.priority;
  }
  if (job.hooks.before_enqueue && aborted_by_before_hook(instance)) {
    TAVRIN_LOG_INFO("tavrin::types", "Job `{}' skipped due to before_enqueue hook", record.class_name);
    return new_active_job(std::move(record));
  }

  const auto started = std::chrono::steady_clock::now();
  std::variant<StoredRow, TavrinError> outcome;
  if (job.hooks.around_enqueue) {
    const py::object generator = instance.attr("around_enqueue")();
    if (!resume(py::module_::import("builtins").attr("next"), generator)) {
      TAVRIN_LOG_INFO("tavrin::types", "Job `{}' skipped by around_enqueue hook", record.class_name);
      return new_active_job(std::move(record));
    }
    outcome = store(engine, record);
    if (const auto* failure = std::get_if<TavrinError>(&outcome)) {
      const py::object error = enqueue_error(*failure);
      try {
        generator.attr("throw")(py::type::of(error), error);
      } catch (py::error_already_set&) {
        // Whatever the generator does with the failure, the call fails with it.
      }
      raise_error(error);
    }
    resume(py::module_::import("builtins").attr("next"), generator);
  } else {
    outcome = store(engine, record);
    if (const auto* failure = std::get_if<TavrinError>(&outcome)) raise_error(enqueue_error(*failure));
  }

  const std::int64_t id = std::get<StoredRow>(outcome).id;
  record.id = id;
  TAVRIN_LOG_DEBUG("tavrin::types", "Job queued in {}: {}", elapsed_text(started), record.debug_text());
  if (job.hooks.after_enqueue) {
    job_record_of(instance).id = id;
    run_after_hook(instance);
  }
  return new_active_job(std::move(record));
}

}  // namespace tavrin::types
