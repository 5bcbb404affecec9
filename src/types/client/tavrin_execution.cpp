// _claim_execution(job_id): a test-only hook that hands one ready job to the
// caller as an Execution, without the worker's claim pass.
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/execution/execution_class.hpp"
#include "types/support/gil_release.hpp"
#include "worker/claim_by_id.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

PyObject* claim_execution(PyObject* self, PyObject* arg) {
  return types::guarded([&] {
    const long long job_id = PyLong_AsLongLong(arg);
    if (job_id == -1 && PyErr_Occurred()) throw py::error_already_set();
    const std::shared_ptr<client::Client> core = core_of(self);
    std::unique_ptr<worker::Execution> execution;
    {
      GilRelease released;
      execution = worker::claim_ready_job(core->context(), job_id);
    }
    return wrap_execution(std::move(execution)).release().ptr();
  });
}

const PyMethodDef kExecutionMethods[] = {
    {"_claim_execution", claim_execution, METH_O,
     "_claim_execution($self, job_id)\n--\n\n"
     "Test-only hook: claims the ready job `job_id` for this process and returns its Execution."},
};

}  // namespace

std::span<const PyMethodDef> execution_methods() { return kExecutionMethods; }

}  // namespace tavrin::types
