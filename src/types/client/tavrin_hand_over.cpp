// Claimed jobs to Python threads: pick_job() (the normal road, fed by the
// worker's claim loop), drain_one() (a claim straight from the database, for
// tests) and notify_idle() (wakes the claim loop).
#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "client/hand_over.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/python_execution.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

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

using PickedJob = std::future<std::shared_ptr<worker::Execution>>;

enum class PickWait { Ended, Interrupted, Stranded };

// Waits for the pick in slices. Between them, when `signals`, a pending
// signal's handler runs on this thread, and one that raises (Ctrl-C) ends the
// wait. A runtime that close() stopped runs nothing more, so a pick still
// pending there never ends (a handler finishing at the stop gets one slice).
PickWait wait_in_slices(PickedJob& picked, const runtime::Runtime& runtime, bool signals) {
  constexpr auto kSlice = std::chrono::milliseconds(100);
  while (picked.wait_for(kSlice) != std::future_status::ready) {
    if (runtime.stopped())
      return picked.wait_for(kSlice) == std::future_status::ready ? PickWait::Ended : PickWait::Stranded;
    if (!signals) continue;
    const InterpreterLock gil;
    if (gil.held() && PyErr_CheckSignals() < 0) return PickWait::Interrupted;
  }
  return PickWait::Ended;
}

// The wait for a job. Interrupted by a signal's handler: null, with the Python
// error set; a job handed over meanwhile goes back to ready.
std::shared_ptr<worker::Execution> wait_for_job(const client::ClientParts& parts) {
  const runtime::CancellationToken abandon;
  if (parts.runtime->stopped()) throw TavrinError::runtime("shutting down");
  PickedJob picked = boost::asio::co_spawn(boost::asio::make_strand(parts.runtime->executor()),
                                           parts.worker->pick_job(abandon), boost::asio::use_future);
  PickWait waited = PickWait::Ended;
  PickWait abandoned = PickWait::Ended;
  {
    GilRelease released;
    waited = wait_in_slices(picked, *parts.runtime, true);
    if (waited == PickWait::Interrupted) {
      abandon.cancel();
      abandoned = wait_in_slices(picked, *parts.runtime, false);
    }
  }
  if (waited == PickWait::Stranded) throw TavrinError::runtime("shutting down");
  if (waited == PickWait::Ended) return picked.get();
  const py::error_already_set raised;
  if (abandoned == PickWait::Stranded) throw raised;
  try {
    const std::shared_ptr<worker::Execution> job = picked.get();
    const worker::ClaimedRow claim = job->claimed();
    GilRelease released;
    client::return_claims(*parts.worker, {claim});
  } catch (const TavrinError&) {
    // abandoned before a job came
  }
  throw raised;
}

PyObject* pick_job(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const client::ClientParts parts = hand_over_parts(self, "pick_job");
    if (!parts.worker->loop_started())
      TAVRIN_LOG_WARN("tavrin::worker", "pick_job() waits for a job, but no worker loop runs here: call spawn_all() "
                                         "first");
    std::shared_ptr<worker::Execution> job;
    try {
      if (parts.ctx->shutdown_token.is_cancelled()) throw TavrinError::runtime("shutting down");
      job = wait_for_job(parts);
    } catch (const TavrinError& error) {
      throw TavrinError::generic("Failed to pick job: " + error.message());
    }
    return hand_over(*parts.worker, std::move(job));
  });
}

PyObject* drain_one(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const client::ClientParts parts = hand_over_parts(self, "drain_one");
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

client::ClientParts hand_over_parts(PyObject* self, const char* method) {
  const client::Client& core = client_of(self);
  core.ensure_not_inherited();
  client::ClientParts parts = core.parts();
  // A job's own code runs on its Python thread, never on the runtime, but a
  // call from a runtime thread (a handler, a hook) must not hang the runtime.
  if (parts.runtime->running_in_this_thread())
    throw TavrinError::generic(fmt::format("{}() cannot be called from the client's runtime", method));
  return parts;
}

std::span<const PyMethodDef> hand_over_methods() { return kHandOverMethods; }

}  // namespace tavrin::types
