// create_tables() and ping(): set-up calls that keep the interpreter lock
// while they wait on the database (see client/client_schema.cpp).
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"

namespace tavrin::types {
namespace {

PyObject* create_tables(PyObject* self, PyObject*) {
  return types::guarded([&] { return PyBool_FromLong(client_of(self).create_tables()); });
}

PyObject* ping(PyObject* self, PyObject*) {
  return types::guarded([&] { return PyBool_FromLong(client_of(self).ping()); });
}

const PyMethodDef kSchemaMethods[] = {
    {"create_tables", create_tables, METH_NOARGS, "create_tables($self)\n--\n\n"},
    {"ping", ping, METH_NOARGS, "ping($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> schema_methods() { return kSchemaMethods; }

}  // namespace tavrin::types
