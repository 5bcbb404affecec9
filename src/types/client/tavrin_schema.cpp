// create_tables() and ping(): set-up calls (see client/client_schema.cpp).
// They let go of the interpreter lock while they wait: the holder of the
// pooled connection they wait for may need it (a class's rate_limit_key).
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/gil_release.hpp"

namespace tavrin::types {
namespace {

PyObject* create_tables(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const client::Client& core = client_of(self);
    bool created = false;
    {
      GilRelease released;
      created = core.create_tables();
    }
    return PyBool_FromLong(created);
  });
}

PyObject* ping(PyObject* self, PyObject*) {
  return types::guarded([&] {
    const client::Client& core = client_of(self);
    bool reached = false;
    {
      GilRelease released;
      reached = core.ping();
    }
    return PyBool_FromLong(reached);
  });
}

const PyMethodDef kSchemaMethods[] = {
    {"create_tables", create_tables, METH_NOARGS, "create_tables($self)\n--\n\n"},
    {"ping", ping, METH_NOARGS, "ping($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> schema_methods() { return kSchemaMethods; }

}  // namespace tavrin::types
