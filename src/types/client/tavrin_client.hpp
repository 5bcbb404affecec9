// The Python class `Tavrin`: an object that holds a client core (see
// client/client.hpp) and converts. Copies of a client (clone(), the object a
// registered class gets) are further objects over the same core.
//
// A method converts its arguments, lets go of the interpreter lock where the
// core may wait, calls the core and maps its failures through the one mapping
// (types::guarded(), see types/support/python_errors.hpp). A method that lets go of the lock holds its own share
// of the core (core_of()) for the call, so the core is never changed while
// the garbage collector looks into it.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "client/client.hpp"
#include "types/support/call_frame.hpp"
#include "types/support/python_class_support.hpp"

namespace tavrin::types {

// The Python class, created on first use.
pybind11::handle tavrin_class();
// A new Python `Tavrin` object over `core`.
pybind11::object wrap_client(std::shared_ptr<client::Client> core);
// The core of a `Tavrin` object (or of a subclass); `self` must be one.
client::Client& client_of(PyObject* self);
// A share of that core, for a call that lets go of the interpreter lock.
std::shared_ptr<client::Client> core_of(PyObject* self);

// The engine of a `Tavrin` object, shared for a call that enqueues (hooks
// may replace the client's own while it runs); TavrinError (Generic) when
// the client may not use the database.
std::shared_ptr<const core::Tavrin> usable_engine(PyObject* self);

// Construction as `Tavrin(url, **kwargs)` does it, with the interpreter lock
// held from start to end; `kwargs` is a dict or None.
std::shared_ptr<client::Client> create_client(const std::string& url, pybind11::handle kwargs);

// Calls each start or stop handler of `core` with no arguments, from a
// snapshot of its list; a failing one is logged and the next one runs. Takes
// the interpreter lock itself.
void invoke_handlers(client::Client& core, client::HandlerKind kind);

// The `url` argument of the constructor and of get_instance() as text;
// TypeError naming "url" when it is not a str.
std::string url_argument(PyObject* url);

// work(context) with the interpreter lock released, on a share of the client's
// core that may use the database (TavrinError when it may not); its result
// converted as released() does.
template <class Work>
PyObject* run(PyObject* self, Work&& work) {
  const std::shared_ptr<client::Client> core = core_of(self);
  core->ensure_usable();
  const std::shared_ptr<context::AppContext> ctx = core->context();
  return released([&] { return work(*ctx); });
}

// Adds `Tavrin` to the module.
void register_tavrin_class(pybind11::module_& m);

}  // namespace tavrin::types
