// drain_batch(batch_size): a batch claimed through the worker's own batch
// claim and handed straight back as Executions, for tests that check how the
// claim partitions a batch.
#include "client/hand_over.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/python_execution.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/gil_release.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Claims through the worker, converts each claimed Execution to a Python object and returns them
// as a list.
PyObject* drain_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    // batch_size is the only argument, and it is required.
    const auto [size] = match_arguments<1>(args, kwargs, "drain_batch", {"batch_size"}, 1);
    const std::uint64_t batch_size = unsigned_int_argument(size, "batch_size");
    const client::ClientParts parts = hand_over_parts(self, "drain_batch");
    std::vector<std::unique_ptr<worker::Execution>> executions;
    {
      // The claim runs with the interpreter lock released.
      GilRelease released;
      executions = client::drain_batch(*parts.worker, batch_size);
    }
    // Pre-sized list; unfilled slots stay NULL, which list deallocation tolerates if a conversion
    // below throws.
    py::list result(executions.size());
    for (std::size_t i = 0; i < executions.size(); ++i) {
      PyObject* item = drained_execution_object(std::move(executions[i]));
      if (!item) throw py::error_already_set();
      // PyList_SET_ITEM steals the item's reference, so no decref follows.
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return result.release().ptr();
  });
}

const PyMethodDef kBatchDrainMethods[] = {
    {"drain_batch", types::with_keywords(drain_batch), METH_VARARGS | METH_KEYWORDS,
     "drain_batch($self, batch_size)\n--\n\n"
     "Drain up to ``batch_size`` ready jobs via the same batch-claim path\n"
     "the real worker uses internally. Exposes ``Worker::claim_jobs`` so\n"
     "tests can verify ``experimental_queue_concurrency`` partitioning\n"
     "behaviour deterministically. Returns the freshly-claimed Execution\n"
     "list (jobs are now in ``claimed_executions``; perform them via\n"
     ":meth:`Execution.perform` or release them via worker shutdown)."},
};

}  // namespace

// The span views the static table, which lives for the whole program.
std::span<const PyMethodDef> batch_drain_methods() { return kBatchDrainMethods; }

}  // namespace tavrin::types
