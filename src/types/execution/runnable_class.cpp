#include "types/execution/runnable_class.hpp"

#include <fmt/format.h>

#include "types/execution/bind_once.hpp"
#include "types/execution/invoke.hpp"
#include "types/records/row_classes.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

struct RunnableObject {
  std::shared_ptr<const context::Runnable> runnable;
  transitions::RunOutputs outputs;
};

py::object perform(RunnableObject& self, py::handle job_object) {
  entities::tavrin_jobs::Model* job = tavrin_job_of(job_object);
  if (!job) {
    throw py::type_error(fmt::format("argument 'job': '{}' object cannot be converted to 'TavrinJob'",
                                     Py_TYPE(job_object.ptr())->tp_name));
  }
  // The job runs here, on the caller's thread; nothing is stored.
  if (std::optional<TavrinError> failure = invoke_job(*self.runnable, self.outputs, *job, std::nullopt)) {
    types::raise_python_error(PyExc_RuntimeError, failure->message());
  }
  return new_tavrin_job(*job);
}

}  // namespace

void register_runnable_class(py::module_& m) {
  if (bind_existing_class<RunnableObject>(m, "Runnable")) return;
  py::class_<RunnableObject>(m, "Runnable", py::is_final())
      .def("perform", &perform, py::arg("job"))
      .def_property_readonly("handler",
                             [](const RunnableObject& self) {
                               return py::reinterpret_borrow<py::object>(self.runnable->python_class.get());
                             })
      .def("__repr__", [](const RunnableObject& self) {
        return fmt::format("Runnable(class_name={}, queue_as={}, priority={})", self.runnable->class_name,
                           self.runnable->queue_name.value_or("default"), self.runnable->priority);
      });
}

py::object new_runnable(std::shared_ptr<const context::Runnable> runnable) {
  return py::cast(RunnableObject{std::move(runnable), {}});
}

}  // namespace tavrin::types
