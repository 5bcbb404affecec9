// close(): ends the client's background work and closes its pool without
// ending the process.
#include <chrono>

#include "types/support/python_class_support.hpp"
#include "types/tavrin_client.hpp"
#include "types/tavrin_methods.hpp"

namespace tavrin::types {
namespace {

using namespace std::chrono_literals;

// One deadline for all tasks together; tasks still running then end on the
// cancelled token by themselves.
constexpr auto kTaskWait = 2s;
// Connections in use get this long to come back before the pool closes.
constexpr auto kPoolWait = 2s;

PyObject* close_client(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const PyTavrin& client = client_of(self);
    // The parent's connections: closing them would end its sessions.
    client.ensure_not_inherited();
    // Before the interpreter lock is let go, so every Python thread sees the shutdown.
    client.ctx->shutdown_token.cancel();
    const std::shared_ptr<TaskList> tasks = client.task_handles;
    const std::shared_ptr<db::Pool> pool = client.ctx->shared_connection;
    {
      pybind11::gil_scoped_release release;
      runtime::TaskHandle::join_all(tasks->take_all(), kTaskWait);
      if (pool) pool->close(kPoolWait);
    }
    Py_RETURN_NONE;
  });
}

const PyMethodDef kMethods[] = {
    {"close", close_client, METH_NOARGS,
     "close($self)\n--\n\n"
     "Release the client's tasks and database connections without ending the process.\n"
     "Meant for tests and short-lived scripts."},
};

}  // namespace

std::span<const PyMethodDef> close_methods() { return kMethods; }

}  // namespace tavrin::types
