// Claimed jobs to Python threads: pick_job() (the normal road, fed by the
// worker's claim loop), drain_one() (a claim straight from the database, for
// tests) and notify_idle() (wakes the claim loop).
#include <fmt/format.h>

#include "client/hand_over.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "runtime/block_on.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/python_execution.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/gil_release.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// A job's own code runs on its Python thread, never on the runtime, but a
// call from a runtime thread (a handler, a hook) must not hang the runtime.
void refuse_runtime_thread(const runtime::Runtime& runtime, const char* method) {
  if (runtime.running_in_this_thread())
    throw TavrinError::generic(fmt::format("{}() cannot be called from the client's runtime", method));
}

// The Python object of a handed-over job; when it cannot be made, the claim
// goes back to ready before the error is raised.
PyObject* hand_over(worker::Worker& worker, std::shared_ptr<worker::Execution> job) {
  const worker::ClaimedRow claim = job->claimed();
  if (PyObject* execution = execution_object(std::move(job))) return execution;
  const py::error_already_set error;
  {
    GilRelease released;
    client::return_claims(worker, {claim});
  }
  throw error;
}

PyObject* pick_job(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const client::ClientParts parts = client_of(self).parts();
    refuse_runtime_thread(*parts.runtime, "pick_job");
    std::shared_ptr<worker::Execution> job;
    try {
      if (parts.ctx->shutdown_token.is_cancelled()) throw TavrinError::runtime("shutting down");
      GilRelease released;
      job = runtime::block_on(*parts.runtime, parts.worker->pick_job());
    } catch (const TavrinError& error) {
      throw TavrinError::generic("Failed to pick job: " + error.message());
    }
    return hand_over(*parts.worker, std::move(job));
  });
}

PyObject* drain_one(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const client::ClientParts parts = client_of(self).parts();
    refuse_runtime_thread(*parts.runtime, "drain_one");
    std::unique_ptr<worker::Execution> execution;
    {
      GilRelease released;
      execution = client::drain_one(*parts.worker);
    }
    return drained_execution_object(std::move(execution));
  });
}

PyObject* notify_idle(PyObject* self, PyObject*) {
  TAVRIN_LOG_TRACE("tavrin::worker", "notify_idle called");
  client_of(self).parts().worker->idle_notify().notify_one();
  TAVRIN_LOG_TRACE("tavrin::worker", "notify_idle completed");
  Py_RETURN_NONE;
}

const PyMethodDef kHandOverMethods[] = {
    {"pick_job", pick_job, METH_NOARGS, "pick_job($self)\n--\n\n"},
    {"drain_one", drain_one, METH_NOARGS,
     "drain_one($self)\n--\n\n"
     "Claim one ready job directly from the database and return an Execution.\n"
     "Unlike pick_job(), this does not require a running dispatcher.\n"
     "Intended for testing: enqueue a job, then immediately claim and execute it."},
    {"notify_idle", notify_idle, METH_NOARGS,
     "notify_idle($self)\n--\n\n"
     "Notify the main loop that a worker thread has become idle.\n"
     "This triggers an immediate poll for new jobs instead of waiting for the polling interval.\n"
     "Should be called after each job execution completes."},
};

}  // namespace

std::span<const PyMethodDef> hand_over_methods() { return kHandOverMethods; }

}  // namespace tavrin::types
