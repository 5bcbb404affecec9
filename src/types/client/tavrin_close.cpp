// close(): ends the client's background work and closes its pool without
// ending the process.
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/gil_release.hpp"

namespace tavrin::types {
namespace {

PyObject* close_client(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const std::shared_ptr<client::Client> core = core_of(self);
    {
      GilRelease released;
      core->close();
    }
    Py_RETURN_NONE;
  });
}

const PyMethodDef kCloseMethods[] = {
    {"close", close_client, METH_NOARGS,
     "close($self)\n--\n\n"
     "Release the client's tasks and database connections without ending the process.\n"
     "Meant for tests and short-lived scripts."},
};

}  // namespace

std::span<const PyMethodDef> close_methods() { return kCloseMethods; }

}  // namespace tavrin::types
