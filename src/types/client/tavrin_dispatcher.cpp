// spawn_dispatcher(): starts the dispatcher's loop on the client's runtime,
// for a process that runs this role alone.
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"

namespace tavrin::types {
namespace {

PyObject* spawn_dispatcher(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const std::shared_ptr<client::Client> core = core_of(self);
    const client::ClientParts parts = core->parts();
    // Spawning never waits: the loop runs on the runtime's own threads.
    core->tasks().add(parts.dispatcher->start(*parts.runtime));
    Py_RETURN_NONE;
  });
}

const PyMethodDef kMethods[] = {
    {"spawn_dispatcher", spawn_dispatcher, METH_NOARGS, "spawn_dispatcher($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> dispatcher_methods() { return kMethods; }

}  // namespace tavrin::types
