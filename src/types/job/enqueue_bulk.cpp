/*
 * Turns a list of job descriptors into stored jobs in three phases. With the interpreter lock
 * held, prepare reads each descriptor's class, arguments and options into a PreparedJob, so a bad
 * descriptor raises before anything is stored. The engine then stores the whole vector with the
 * lock released, using one timestamp taken before preparation. Finally each prepared job is paired
 * by position with its returned row and wrapped as a new ActiveJob.
 */
#include "types/job/enqueue_bulk.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "error/error.hpp"
#include "logging/log.hpp"
#include "types/job/active_job.hpp"
#include "types/job/enqueue_preparation.hpp"
#include "types/job/enqueue_schedule.hpp"
#include "types/support/class_attributes.hpp"
#include "types/support/gil_release.hpp"
#include "utils/job_id.hpp"
#include "types/support/python_errors.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// The binding layer's conversion error for a descriptor field of the wrong type.
void require(bool holds, py::handle value, const char* expected) {
  if (holds) return;
  // None gets its own wording because it has no meaningful type name to show.
  if (value.is_none()) {
    types::raise_python_error(PyExc_TypeError, fmt::format("'None' is not an instance of '{}'", expected));
  }
  types::raise_python_error(PyExc_TypeError, fmt::format("'{}' object is not an instance of '{}'",
                                                         types::type_qualname(value), expected));
}

// Builds one PreparedJob in a fixed order: queue and priority from the class, then the options
// override them, then the document is built from those values, and only the forced queue setting
// is applied after the document.
core::PreparedJob prepare(const context::AppContext& ctx, py::handle descriptor, db::Timestamp now) {
  const py::object job_class = descriptor.attr("job_class");
  const py::object args = descriptor.attr("args");
  const py::object kwargs = descriptor.attr("kwargs");
  const py::object options = descriptor.attr("options");
  require(PyType_Check(job_class.ptr()), job_class, "type");
  core::PreparedJob job;
  job.class_name = job_class_name(job_class);
  require(PyTuple_Check(args.ptr()), args, "tuple");
  require(PyDict_Check(kwargs.ptr()), kwargs, "dict");
  // An empty kwargs dict is passed on as None, so the queue callable and the document see no
  // keyword arguments at all.
  const py::handle keywords = PyDict_GET_SIZE(kwargs.ptr()) > 0 ? py::handle(kwargs) : py::handle(Py_None);

  job.queue_name = resolve_class_queue(job_class, args, keywords);
  job.priority = types::extract_class_priority(job_class).value_or(0);
  require(PyDict_Check(options.ptr()), options, "dict");
  // A queue option that is not a str is ignored and the class's queue kept.
  if (PyObject* queue = dict_option(options, "queue")) job.queue_name = text_option(queue).value_or(job.queue_name);
  // A priority option is used only when it is an int that int32_of accepts; anything else keeps
  // the class priority, or 0.
  if (PyObject* priority = dict_option(options, "priority"); priority && PyLong_Check(priority)) {
    job.priority = types::int32_of(priority).value_or(job.priority);
  }
  job.scheduled_at = scheduled_time(options, now);
  job.active_job_id = utils::new_job_id();
  // The document embeds class name, the new job id, priority and queue, so it records the queue
  // chosen before the forced override below.
  job.arguments = job_document(args, keywords, {job.class_name, job.active_job_id, job.priority, job.queue_name});

  // true: a class whose registration cannot be read is stored without concurrency data instead of
  // failing the whole batch.
  JobConcurrency concurrency = resolve_concurrency(ctx, job.class_name, args, keywords, true);
  job.concurrency_key = std::move(concurrency.key);
  job.concurrency_limit = concurrency.limit;
  job.concurrency_on_conflict = concurrency.on_conflict;
  if (const auto& forced = ctx.settings.force_override_queue) job.queue_name = *forced;
  return job;
}

// Moves fields out of the PreparedJob, so each prepared entry can be used only once; a job without
// its own due time gets the batch time.
core::JobRecord enqueued_record(core::PreparedJob&& job, const entities::tavrin_jobs::Model& row, db::Timestamp now) {
  core::JobRecord record;
  record.id = row.id;
  record.queue_name = std::move(job.queue_name);
  record.class_name = std::move(job.class_name);
  record.arguments = std::move(job.arguments);
  record.priority = job.priority;
  record.active_job_id = std::move(job.active_job_id);
  record.scheduled_at = job.scheduled_at.value_or(now);
  record.concurrency_key = std::move(job.concurrency_key);
  record.concurrency_limit = job.concurrency_limit;
  record.concurrency_on_conflict = job.concurrency_on_conflict;
  record.created_at = row.created_at;
  record.updated_at = row.updated_at;
  return record;
}

}  // namespace

py::list perform_all_later(const core::Tavrin& engine, py::handle descriptors) {
  const auto started = std::chrono::steady_clock::now();
  if (!PyList_Check(descriptors.ptr())) {
    types::raise_python_error(PyExc_TypeError,
                              fmt::format("argument 'descriptors': '{}' object is not an instance of 'list'",
                                          types::type_qualname(descriptors)));
  }
  // Python code runs while the list is read; a copy keeps the order it had.
  const py::list items = py::reinterpret_steal<py::list>(PySequence_List(descriptors.ptr()));
  if (!items) throw py::error_already_set();

  // The batch's one time: due times counted from now, every row's stamps and
  // the returned jobs' due time when they have none of their own.
  const db::Timestamp now = db::now_utc();
  // Every prepare() runs before the engine call, so any throw here leaves the database untouched.
  auto prepared = std::make_shared<std::vector<core::PreparedJob>>();
  prepared->reserve(items.size());
  for (const py::handle descriptor : items) prepared->push_back(prepare(engine.context(), descriptor, now));

  std::vector<entities::tavrin_jobs::Model> rows;
  try {
    GilRelease released;
    rows = engine.perform_all_later(prepared, now);
  } catch (const TavrinError& error) {
    // The interpreter lock is held again here: `released` ended with the try block.
    TAVRIN_LOG_ERROR("tavrin::types", "perform_all_later error: {}", error.debug_string());
    rethrow_as_python({.prefix = "Error: ", .text = ErrorText::Debug});
  }

  // Rows are matched to prepared jobs by position; the returned list has exactly count entries.
  const std::size_t count = std::min(rows.size(), prepared->size());
  py::list out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const py::object job = new_active_job(enqueued_record(std::move((*prepared)[i]), rows[i], now));
    // PyList_SET_ITEM steals a reference, so inc_ref gives the list its own one before `job` is
    // destroyed at the end of the iteration.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), job.inc_ref().ptr());
  }
  TAVRIN_LOG_DEBUG("tavrin::types", "Bulk enqueued {} jobs in {}", count, elapsed_text(started));
  return out;
}

}  // namespace tavrin::types
