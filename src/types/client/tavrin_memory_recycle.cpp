// The planned memory recycle as Python sees it: a request that enters the
// state without a real measurement, the flag, and the worker's exit test.
#include "client/drain_probe.hpp"
#include "types/client/bridge_parts.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/integer_argument.hpp"

namespace tavrin::types {
namespace {

// Arguments are parsed before guarded(), so a parse failure returns null with CPython's own error
// already set.
PyObject* request_worker_memory_recycle(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"rss_bytes", nullptr};
  PyObject* rss = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(keywords), &rss)) return nullptr;
  return types::guarded([&] {
    const std::uint64_t rss_bytes = unsigned_int_argument(rss, "rss_bytes");
    const std::shared_ptr<context::AppContext> ctx = client_of(self).context();
    // The request is recorded before the quiet token is cancelled, so whatever the cancellation
    // wakes already finds the request set.
    ctx->request_worker_memory_recycle(rss_bytes);
    ctx->quiet_token.cancel();
    Py_RETURN_NONE;
  });
}

PyObject* should_worker_memory_recycle_exit(PyObject* self, PyObject*) {
  return types::guarded([&] {
    // A shared owner of the worker is kept so the worker stays alive while the lock is released
    // below.
    const std::shared_ptr<worker::Worker> worker = client_of(self).parts().worker;
    bool exit = false;
    {
      // The exit test runs without the interpreter lock, so other Python threads keep running in
      // the meantime.
      GilRelease released;
      exit = client::memory_recycle_exit_test(*worker);
    }
    return PyBool_FromLong(exit);
  });
}

// Getter of a read-only property. It only loads the atomic flag and has no setter.
PyObject* is_worker_memory_recycling(PyObject* self, void*) {
  return PyBool_FromLong(client_of(self).context()->worker_memory_recycle_requested.load());
}

// There is no empty terminating entry, because the span returned below carries the count of
// entries.
const PyMethodDef kMemoryRecycleMethods[] = {
    {"_request_worker_memory_recycle", types::with_keywords(request_worker_memory_recycle),
     METH_VARARGS | METH_KEYWORDS,
     "_request_worker_memory_recycle($self, rss_bytes)\n--\n\n"
     "Test-only hook: enter the planned memory recycle as the worker's memory\n"
     "check does, with `rss_bytes` as the measured resident size."},
    {"_should_worker_memory_recycle_exit", should_worker_memory_recycle_exit, METH_NOARGS,
     "_should_worker_memory_recycle_exit($self)\n--\n\n"
     "Test-only hook: the worker loop's exit test of a requested memory\n"
     "recycle; it never ends the process itself."},
};

const PyGetSetDef kMemoryRecycleProperties[] = {
    {"is_worker_memory_recycling", is_worker_memory_recycling, nullptr, nullptr, nullptr},
};

}  // namespace

// Both spans take their sizes from the arrays they view.
std::span<const PyMethodDef> memory_recycle_methods() { return kMemoryRecycleMethods; }
std::span<const PyGetSetDef> memory_recycle_properties() { return kMemoryRecycleProperties; }

}  // namespace tavrin::types
