// The client's job-class and enqueue methods: register_job_class,
// register_job, perform_later, perform_all_later.
#include <memory>

#include "types/job/enqueue_bulk.hpp"
#include "types/job/enqueue_single.hpp"
#include "types/job/job_registration.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Takes the core as a shared pointer before registering. The factory lambda captures it by
// reference, so the lambda is valid only while this call runs, and each call of it wraps this same
// core in a Python client object.
void register_with(PyObject* self, PyObject* job_class) {
  // Shares taken first: the class's constructor is Python code.
  const std::shared_ptr<client::Client> core = core_of(self);
  register_job_class(*core->context(), job_class, [&] { return wrap_client(core); });
}

PyObject* register_job_class_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [job_class] = match_arguments<1>(args, kwargs, "register_job_class", {"job_class"}, 1);
    register_with(self, job_class);
    Py_RETURN_NONE;
  });
}

// Does the same registration as register_job_class, but returns a new reference to the class
// itself, so the method can decorate a class definition.
PyObject* register_job_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [job_class] = match_arguments<1>(args, kwargs, "register_job", {"job_class"}, 1);
    register_with(self, job_class);
    return Py_NewRef(job_class);
  });
}

// `klass` is the first positional argument (or the keyword klass); the rest
// belongs to the job.
PyObject* perform_later_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    py::object klass;
    py::object job_args;
    // When klass is given positionally, the caller's keyword dict passes through unchanged as the
    // job's keywords. When there are no keywords at all, it is None.
    py::object job_kwargs = kwargs ? py::reinterpret_borrow<py::object>(kwargs) : py::none();
    // Example: perform_later(MyJob, 1, 2, x=3) gives klass MyJob, job_args (1, 2) and job_kwargs
    // {'x': 3}.
    if (PyTuple_GET_SIZE(args) > 0) {
      klass = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, 0));
      job_args = py::reinterpret_steal<py::object>(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
    } else if (PyObject* by_keyword = kwargs ? PyDict_GetItemString(kwargs, "klass") : nullptr) {
      klass = py::reinterpret_borrow<py::object>(by_keyword);
      job_args = py::reinterpret_steal<py::object>(PyTuple_New(0));
      // The dict is copied before klass is removed, so the caller's dict is left untouched. For
      // example, perform_later(klass=MyJob, x=3) gives job_args () and job_kwargs {'x': 3}.
      job_kwargs = py::reinterpret_steal<py::object>(PyDict_Copy(kwargs));
      if (!job_kwargs || PyDict_DelItemString(job_kwargs.ptr(), "klass") < 0) throw py::error_already_set();
    } else {
      types::raise_python_error(PyExc_TypeError, "perform_later() missing 1 required positional argument: 'klass'");
    }
    // Catches a failed slice from the positional branch, and also a failed empty tuple from the
    // keyword branch.
    if (!job_args) throw py::error_already_set();
    // The engine is looked up only after the arguments have parsed, so argument errors are
    // reported first.
    const std::shared_ptr<const core::Tavrin> engine = usable_engine(self);
    // release() hands the owned reference to CPython as the method's result.
    return perform_later(*engine, klass, job_args, job_kwargs).release().ptr();
  });
}

PyObject* perform_all_later_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [descriptors] = match_arguments<1>(args, kwargs, "perform_all_later", {"descriptors"}, 1);
    const std::shared_ptr<const core::Tavrin> engine = usable_engine(self);
    return perform_all_later(*engine, descriptors).release().ptr();
  });
}

// Each docstring begins with a signature line followed by a line of two dashes, which is the form
// CPython turns into __text_signature__.
const PyMethodDef kEnqueueMethods[] = {
    {"register_job_class", types::with_keywords(register_job_class_method), kKeywordMethodFlags,
     "register_job_class($self, job_class)\n--\n\n"},
    {"register_job", types::with_keywords(register_job_method), kKeywordMethodFlags,
     "register_job($self, job_class)\n--\n\n"},
    {"perform_later", types::with_keywords(perform_later_method), kKeywordMethodFlags,
     "perform_later($self, klass, *args, **kwargs)\n--\n\n"},
    {"perform_all_later", types::with_keywords(perform_all_later_method), kKeywordMethodFlags,
     "perform_all_later($self, descriptors)\n--\n\n"
     "Enqueue many jobs in one transaction. `descriptors` is a list of JobDescriptor\n"
     "objects, each with job_class, args, kwargs and options. Class attribute\n"
     "extraction, JSON serialization and concurrency resolution happen with the\n"
     "interpreter lock held; the database operations run with it released. Returns\n"
     "the enqueued ActiveJob objects with `id` populated, in the same order as the\n"
     "input descriptors."},
};

}  // namespace

std::span<const PyMethodDef> enqueue_methods() { return kEnqueueMethods; }

}  // namespace tavrin::types
