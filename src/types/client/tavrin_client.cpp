// Written against the CPython API rather than pybind11: the class needs the
// text signature "(url, **kwargs)", a __new__ that accepts subclasses, and
// methods with "name($self, ...)" signatures and no further docstring.
#include "types/client/tavrin_client.hpp"

#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logging/env.hpp"
#include "types/client/inherited_refusal.hpp"
#include "types/support/kwargs.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/support/class_attributes.hpp"
#include "types/support/gil_release.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

struct TavrinObject {
  PyObject_HEAD
  std::shared_ptr<client::Client> core;
};

std::shared_ptr<client::Client>& core_field(PyObject* self) { return reinterpret_cast<TavrinObject*>(self)->core; }

PyObject* new_object(PyTypeObject* cls, std::shared_ptr<client::Client> core) {
  PyObject* self = cls->tp_alloc(cls, 0);
  if (!self) throw py::error_already_set();
  new (&core_field(self)) std::shared_ptr<client::Client>(std::move(core));
  return self;
}

// `url` by position or keyword; every other keyword goes to the settings.
PyObject* tavrin_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return types::guarded([&]() -> PyObject* {
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (positional > 1)
      throw py::type_error(fmt::format("Tavrin() takes 1 positional argument but {} were given", positional));
    PyObject* url = positional == 1 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    py::object options = py::none();
    if (kwargs) {
      options = py::reinterpret_steal<py::object>(PyDict_Copy(kwargs));
      if (!options) throw py::error_already_set();
      if (PyObject* by_keyword = PyDict_GetItemString(kwargs, "url")) {
        if (url) throw py::type_error("Tavrin() got multiple values for argument 'url'");
        url = by_keyword;
        if (PyDict_DelItemString(options.ptr(), "url") < 0) throw py::error_already_set();
      }
    }
    if (!url) throw py::type_error("Tavrin() missing 1 required positional argument: 'url'");

    return new_object(cls, create_client(url_argument(url), options));
  });
}

// Only the one Python holder of a core may show the collector what the core
// holds: every holder reaches the same references, and counting them once
// per holder would let the collector free objects still in use. Calls that
// let go of the interpreter lock hold a share of their own, so a core is
// never looked into while it changes.
client::Client* sole_core(PyObject* self) {
  const std::shared_ptr<client::Client>& core = core_field(self);
  return core && core.use_count() == 1 ? core.get() : nullptr;
}

int tavrin_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (const client::Client* core = sole_core(self)) {
    return core->visit_python_refs([&](PyObject* held) {
      Py_VISIT(held);
      return 0;
    });
  }
  return 0;
}

int tavrin_clear(PyObject* self) {
  if (client::Client* core = sole_core(self)) core->drop_python_refs();
  return 0;
}

void tavrin_dealloc(PyObject* self) {
  PyTypeObject* cls = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  std::shared_ptr<client::Client> core = std::move(core_field(self));
  core_field(self).~shared_ptr();
  // The last share of a core joins its runtime's threads, which may need the interpreter lock.
  {
    GilRelease released;
    core.reset();
  }
  cls->tp_free(self);
  Py_DECREF(cls);
}

// The masked URL, as the constructor's log line shows it: no password.
PyObject* tavrin_repr(PyObject* self) {
  return types::guarded([&] {
    const std::string text = fmt::format("Tavrin(url={})", client_of(self).context()->database_url.masked());
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

PyMethodDef* method_table() {
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> methods;
    for (const auto group : {schema_methods(), close_methods(), lifecycle_methods(), fork_methods(),
                             instance_methods(), enqueue_methods(), slot_methods(), process_state_methods(),
                             shutdown_methods(), signal_methods(), supervision_methods(), worker_methods(),
                             admin_methods(), dashboard_methods(), bridge_methods(), test_hook_methods()})
      methods.insert(methods.end(), group.begin(), group.end());
    methods.push_back({});
    // The reset itself, and the shutdown that the signal handler a child
    // inherited calls: it waits for nothing of the parent's and ends the child.
    return refusing_when_inherited(std::move(methods), {"reset_after_fork", "graceful_shutdown"});
  }();
  return table.data();
}

PyGetSetDef* property_table() {
  static std::vector<PyGetSetDef> table = [] {
    const auto properties = process_state_properties();
    std::vector<PyGetSetDef> all(properties.begin(), properties.end());
    all.push_back({});
    return all;
  }();
  return table.data();
}

PyObject* make_tavrin_class() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Tavrin(url, **kwargs)\n--\n\n")},
      {Py_tp_new, reinterpret_cast<void*>(tavrin_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(tavrin_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(tavrin_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(tavrin_clear)},
      {Py_tp_repr, reinterpret_cast<void*>(tavrin_repr)},
      {Py_tp_methods, method_table()},
      {Py_tp_getset, property_table()},
      {0, nullptr},
  };
  PyType_Spec type_spec{"tavrin.Tavrin", static_cast<int>(sizeof(TavrinObject)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};
  return PyType_FromSpec(&type_spec);
}

types::LazyClass tavrin_type(make_tavrin_class);

}  // namespace

py::handle tavrin_class() { return tavrin_type.get(); }

py::object wrap_client(std::shared_ptr<client::Client> core) {
  auto* cls = reinterpret_cast<PyTypeObject*>(tavrin_class().ptr());
  return py::reinterpret_steal<py::object>(new_object(cls, std::move(core)));
}

client::Client& client_of(PyObject* self) { return *core_field(self); }

std::shared_ptr<client::Client> core_of(PyObject* self) { return core_field(self); }

std::shared_ptr<const core::Tavrin> usable_engine(PyObject* self) {
  const client::Client& core = client_of(self);
  core.ensure_usable();
  return core.engine();
}

std::shared_ptr<client::Client> create_client(const std::string& url, py::handle kwargs) {
  return client::Client::create(url, kwargs_from_python(kwargs), logging::process_env());
}

std::string url_argument(PyObject* url) { return text_argument(url, "url"); }

void register_tavrin_class(py::module_& m) { m.add_object("Tavrin", tavrin_class()); }

}  // namespace tavrin::types
