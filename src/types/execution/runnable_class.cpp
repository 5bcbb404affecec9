/*
 * Defines the Python class tavrin.Runnable, a native object holding a shared, read-only job-class
 * description together with the RunOutputs its runs accumulate. perform runs a given TavrinJob
 * through invoke_job on the caller's thread with no shutdown token, so step checkpoints never
 * interrupt, then returns a TavrinJob built from the record as the run left it. handler exposes
 * the Python class itself, and repr shows name, queue and priority. The class is built lazily on
 * first use, and new_runnable makes instances with empty outputs.
 */
#include "types/execution/runnable_class.hpp"

#include <fmt/format.h>

#include "types/execution/invoke.hpp"
#include "types/records/row_classes.hpp"
#include "types/support/arguments.hpp"
#include "types/support/native_object.hpp"
#include "types/support/python_call.hpp"
#include "types/support/python_class_support.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// The native payload. Because every perform call on one object passes this same outputs to
// invoke_job, results of successive runs land in one RunOutputs.
struct RunnableValue {
  std::shared_ptr<const context::Runnable> runnable;
  transitions::RunOutputs outputs;
};

PyObject* runnable_perform(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    // Exactly one argument, named "job", given by position or keyword.
    const auto [job_object] = match_arguments<1>(args, kwargs, "perform", {"job"}, 1);
    entities::tavrin_jobs::Model* job = tavrin_job_of(job_object);
    // Anything that is not a TavrinJob is refused with a TypeError naming its runtime type.
    if (!job) {
      raise_python_error(PyExc_TypeError, fmt::format("argument 'job': '{}' object cannot be converted to 'TavrinJob'",
                                                      Py_TYPE(job_object)->tp_name));
    }
    RunnableValue& value = native_value<RunnableValue>(self);
    // The job runs here, on the caller's thread; nothing is stored.
    ExitRequestWatch exit_request;
    const std::optional<TavrinError> failure = invoke_job(*value.runnable, value.outputs, *job, std::nullopt);
    // Consulted before a recorded failure is turned into RuntimeError, so whatever it raises takes
    // precedence over that failure.
    exit_request.raise_on_main_thread();
    // A finished job, including one with a follow-up in retry_info, returns normally; only a
    // recorded error becomes RuntimeError.
    if (failure) raise_python_error(PyExc_RuntimeError, failure->message());
    // The returned object is built from *job after invoke_job has updated it.
    return new_tavrin_job(*job).release().ptr();
  });
}

PyObject* runnable_handler(PyObject* self, void*) {
  // Returns a new reference to the registered Python class object.
  return Py_NewRef(native_value<RunnableValue>(self).runnable->python_class.get());
}

PyObject* runnable_repr(PyObject* self) {
  return guarded([&] {
    const context::Runnable& runnable = *native_value<RunnableValue>(self).runnable;
    // A runnable with no queue name is shown as "default".
    return py::str(fmt::format("Runnable(class_name={}, queue_as={}, priority={})", runnable.class_name,
                               runnable.queue_name.value_or("default"), runnable.priority))
        .release()
        .ptr();
  });
}

PyMethodDef runnable_methods[] = {
    {"perform", with_keywords(runnable_perform), METH_VARARGS | METH_KEYWORDS, "perform($self, job)\n--\n\n"},
    {},
};

PyGetSetDef runnable_properties[] = {
    {"handler", runnable_handler, nullptr, nullptr, nullptr},
    {},
};

PyObject* make_runnable_class() {
  return make_native_class<RunnableValue>({.name = "tavrin.Runnable",
                                           .methods = runnable_methods,
                                           .properties = runnable_properties,
                                           .repr = runnable_repr});
}

// The class object is built on the first get call.
LazyClass runnable_class(make_runnable_class);

}  // namespace

void register_runnable_class(py::module_& m) { m.add_object("Runnable", runnable_class.get()); }

py::object new_runnable(std::shared_ptr<const context::Runnable> runnable) {
  auto* cls = reinterpret_cast<PyTypeObject*>(runnable_class.get().ptr());
  return py::reinterpret_steal<py::object>(new_native(cls, RunnableValue{std::move(runnable), {}}));
}

}  // namespace tavrin::types
