// bind_queue(queue): claimed jobs delivered into a Python queue of the
// caller's instead of through pick_job(). A feeder task takes each job the
// worker hands over and puts it into the queue; a closer task closes or joins
// the queue at shutdown.
//
// An asyncio.Queue is not thread-safe: a put from a runtime thread would not
// wake its getters. Its items are handed over through its event loop's
// call_soon_threadsafe (the loop running when bind_queue() was called, else
// the one the queue is bound to); any other queue gets them directly. A job
// the queue refuses goes back to ready instead of staying claimed.
#include <boost/asio/awaitable.hpp>

#include "client/hand_over.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/python_execution.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/python_exception.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// The bound queue and, for an asyncio queue, the loop its items go through.
struct BoundQueue {
  PyRef queue;
  PyRef loop;  // none: the queue takes items from any thread
};

// An attribute probe that raises counts as a missing attribute.
py::object probe(const BoundQueue& bound, const char* name) {
  PyObject* found = PyObject_GetAttrString(bound.queue.get(), name);
  if (!found) PyErr_Clear();
  return py::reinterpret_steal<py::object>(found);
}

// The loop an asyncio queue's items must go through, or none.
PyRef loop_of(PyObject* queue) {
  const py::module_ asyncio = py::module_::import("asyncio");
  if (!py::isinstance(queue, asyncio.attr("Queue"))) return {};
  PyObject* running = PyObject_CallNoArgs(asyncio.attr("_get_running_loop").ptr());
  if (!running) throw py::error_already_set();
  if (running != Py_None) return PyRef::steal(running);
  Py_DECREF(running);
  PyObject* bound = PyObject_GetAttrString(queue, "_loop");
  if (!bound) {
    PyErr_Clear();
    return {};
  }
  if (bound == Py_None) {
    Py_DECREF(bound);
    return {};
  }
  return PyRef::steal(bound);
}

void log_put_failure(const char* method) {
  const py::error_already_set error;
  TAVRIN_LOG_ERROR("tavrin::types", "Failed to put job to queue via {}: {}", method, exception_display(error));
}

// Puts the job into the queue on the event loop's thread; a refused job goes
// back to ready from the runtime, never from the loop.
py::cpp_function deliver_on_loop(std::shared_ptr<worker::Worker> worker, py::object put, worker::ClaimedRow claim) {
  return py::cpp_function([worker = std::move(worker), put = std::move(put), claim](py::object execution) {
    if (PyObject* result = call_python(put.ptr(), py::make_tuple(execution).ptr())) {
      Py_DECREF(result);
      return;
    }
    log_put_failure("put_nowait");
    const std::shared_ptr<runtime::Runtime> runtime = worker->context()->runtime_handle;
    runtime->spawn([](std::shared_ptr<worker::Worker> owner, worker::ClaimedRow row) -> boost::asio::awaitable<void> {
      client::return_claims(*owner, {std::move(row)});
      co_return;
    }(worker, claim));
  });
}

// One job into the queue, with the interpreter lock held. False when the
// queue did not take it; its claim is then the caller's to give back.
bool put_job(const std::shared_ptr<worker::Worker>& worker, const BoundQueue& bound,
             std::shared_ptr<worker::Execution> job) {
  const char* method = "put_nowait";
  py::object put = probe(bound, method);
  if (!put) {
    method = "put";
    put = probe(bound, method);
  }
  if (!put) {
    TAVRIN_LOG_ERROR("tavrin::types", "Unsupported queue type");
    return false;
  }
  const worker::ClaimedRow claim = job->claimed();
  PyObject* execution = execution_object(std::move(job));
  if (!execution) {
    log_put_failure(method);
    return false;
  }
  const py::object item = py::reinterpret_steal<py::object>(execution);
  PyObject* result = nullptr;
  if (bound.loop) {
    const py::object deliver = deliver_on_loop(worker, put, claim);
    const py::object schedule = py::handle(bound.loop.get()).attr("call_soon_threadsafe");
    result = call_python(schedule.ptr(), py::make_tuple(deliver, item).ptr());
  } else {
    result = call_python(put.ptr(), py::make_tuple(item).ptr());
  }
  if (!result) {
    log_put_failure(method);
    return false;
  }
  Py_DECREF(result);
  return true;
}

boost::asio::awaitable<void> feed(std::shared_ptr<worker::Worker> worker, std::shared_ptr<BoundQueue> bound) {
  for (;;) {
    std::shared_ptr<worker::Execution> job;
    try {
      job = co_await worker->pick_job();
    } catch (const TavrinError&) {
      co_return;  // shutting down
    }
    const worker::ClaimedRow claim = job->claimed();
    bool taken = false;
    {
      InterpreterLock gil;
      if (!gil.held()) co_return;  // the interpreter is gone: nothing takes jobs any more
      taken = put_job(worker, *bound, std::move(job));
    }
    if (!taken) client::return_claims(*worker, {claim});
  }
}

boost::asio::awaitable<void> close_at_shutdown(runtime::CancellationToken shutdown, std::shared_ptr<BoundQueue> bound) {
  co_await shutdown.wait();
  InterpreterLock gil;
  if (!gil.held()) co_return;
  const char* method = "close";
  py::object call = probe(*bound, method);
  if (!call) {
    method = "join";
    call = probe(*bound, method);
  }
  if (!call) {
    TAVRIN_LOG_ERROR("tavrin::types", "Unsupported queue type");
    co_return;
  }
  PyObject* result = call_python(call.ptr());
  if (!result) {
    const py::error_already_set error;
    TAVRIN_LOG_ERROR("tavrin::types", "Failed to {} queue: {}", method, exception_display(error));
    co_return;
  }
  // An asyncio queue's join() is a coroutine no runtime thread can await.
  if (PyCoro_CheckExact(result)) Py_XDECREF(call_python_method(result, "close"));
  Py_DECREF(result);
  if (method[0] == 'c') TAVRIN_LOG_INFO("tavrin::types", "{}", "<asyncio.Queue> shutdown");
}

PyObject* bind_queue(PyObject* self, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [queue] = match_arguments<1>(args, kwargs, "bind_queue", {"queue"}, 1);
    client::Client& core = client_of(self);
    const client::ClientParts parts = core.parts();
    auto bound = std::make_shared<BoundQueue>(BoundQueue{PyRef::borrow(queue), loop_of(queue)});
    core.tasks().add(parts.runtime->spawn(feed(parts.worker, bound)));
    core.tasks().add(parts.runtime->spawn(close_at_shutdown(parts.ctx->shutdown_token, bound)));
    core.bind_queue();
    Py_RETURN_NONE;
  });
}

const PyMethodDef kQueueBindingMethods[] = {
    {"bind_queue", types::with_keywords(bind_queue), METH_VARARGS | METH_KEYWORDS, "bind_queue($self, queue)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> queue_binding_methods() { return kQueueBindingMethods; }

}  // namespace tavrin::types
