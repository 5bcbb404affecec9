// Written against the CPython API rather than pybind11: the class needs the
// text signature "(url, **kwargs)", a __new__ that accepts subclasses, and
// methods with "name($self, ...)" signatures and no further docstring.
#include "types/tavrin_client.hpp"

#include <unistd.h>

#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "types/support/python_class_support.hpp"
#include "types/tavrin_methods.hpp"
#include "types/support/class_attributes.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// tp_alloc only zeroes memory, so the client is built in place by new_object and destroyed by hand
// in tavrin_dealloc.
struct TavrinObject {
  PyObject_HEAD
  PyTavrin client;
};

const char* const kInheritedMessage = "Tavrin client was inherited through fork(): call reset_after_fork() first";

// Gives a new reference; when allocation fails, tp_alloc has already set the Python error.
PyObject* new_object(PyTypeObject* cls, PyTavrin client) {
  PyObject* self = cls->tp_alloc(cls, 0);
  if (!self) throw py::error_already_set();
  new (&reinterpret_cast<TavrinObject*>(self)->client) PyTavrin(std::move(client));
  return self;
}

// `url` by position or keyword; every other keyword goes to the settings.
PyObject* tavrin_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return types::guarded([&]() -> PyObject* {
    // tp_new always receives args as a tuple.
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (positional > 1)
      throw py::type_error(fmt::format("Tavrin() takes 1 positional argument but {} were given", positional));
    PyObject* url = positional == 1 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    py::object options = py::none();
    if (kwargs) {
      // The copy lets url be removed without changing the caller's dict; options stays None when
      // no keywords were passed.
      options = py::reinterpret_steal<py::object>(PyDict_Copy(kwargs));
      if (!options) throw py::error_already_set();
      // The lookup gives a borrowed reference that the caller's dict keeps alive for the rest of
      // the call.
      if (PyObject* by_keyword = PyDict_GetItemString(kwargs, "url")) {
        if (url) throw py::type_error("Tavrin() got multiple values for argument 'url'");
        url = by_keyword;
        // Tavrin(url="x", pool=5) leaves options as {"pool": 5}.
        if (PyDict_DelItemString(options.ptr(), "url") < 0) throw py::error_already_set();
      }
    }
    if (!url) throw py::type_error("Tavrin() missing 1 required positional argument: 'url'");

    // url_argument raises TypeError for a non-str before create runs. Allocating from cls lets
    // subclasses be built.
    return new_object(cls, PyTavrin::create(url_argument(url), options));
  });
}

void tavrin_dealloc(PyObject* self) {
  // The type is read before tp_free and released after it: an instance of a heap type holds a
  // reference to its type.
  PyTypeObject* cls = Py_TYPE(self);
  PyTavrin& client = client_of(self);
  release_client(std::move(client));
  // tp_free only frees the memory, so the moved-from client's destructor is called explicitly
  // here.
  client.~PyTavrin();
  cls->tp_free(self);
  Py_DECREF(cls);
}

// The masked URL, as the constructor's log line shows it: no password.
PyObject* tavrin_repr(PyObject* self) {
  return types::guarded([&] {
    const std::string text = fmt::format("Tavrin(url={})", client_of(self).ctx->database_url.masked());
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

PyMethodDef* method_table() {
  // CPython keeps pointers to the method table, so it is static and built once for the life of the
  // process.
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> methods;
    for (const auto group : {schema_methods(), close_methods(), lifecycle_methods(), fork_methods(),
                             instance_methods(), enqueue_methods(), slot_methods(), process_state_methods(),
                             shutdown_methods(), signal_methods()})
      methods.insert(methods.end(), group.begin(), group.end());
    // A zeroed entry ends the table, as CPython requires.
    methods.push_back({});
    return methods;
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
  // The slots and the spec only need to live through the PyType_FromSpec call. The "--" line of
  // the docstring marks the part before it as the text signature.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Tavrin(url, **kwargs)\n--\n\n")},
      {Py_tp_new, reinterpret_cast<void*>(tavrin_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(tavrin_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(tavrin_repr)},
      {Py_tp_methods, method_table()},
      {Py_tp_getset, property_table()},
      {0, nullptr},
  };
  // Py_TPFLAGS_BASETYPE lets Python subclass the class, which is why tavrin_new allocates from the
  // cls it is given.
  PyType_Spec type_spec{"tavrin.Tavrin", static_cast<int>(sizeof(TavrinObject)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
  return PyType_FromSpec(&type_spec);
}

types::LazyClass tavrin_type(make_tavrin_class);

}  // namespace

void PyTavrin::install_context(std::shared_ptr<context::AppContext> new_ctx) {
  // All new parts are built before any member is replaced, so a throwing constructor leaves the
  // old set in place. Start and stop handlers are copied over from the old worker.
  auto new_worker = std::make_shared<worker::Worker>(new_ctx);
  if (worker) {
    new_worker->start_handlers().assign(worker->start_handlers().snapshot());
    new_worker->stop_handlers().assign(worker->stop_handlers().snapshot());
  }
  auto new_engine = std::make_shared<core::Tavrin>(new_ctx);
  auto new_dispatcher = std::make_shared<dispatcher::Dispatcher>(new_ctx);
  auto new_scheduler = std::make_shared<scheduler::Scheduler>(new_ctx);
  ctx = std::move(new_ctx);
  engine = std::move(new_engine);
  worker = std::move(new_worker);
  dispatcher = std::move(new_dispatcher);
  scheduler = std::move(new_scheduler);
}

// After fork() the child's pid differs from the pid recorded for the client.
bool PyTavrin::inherited() const { return owner_pid != ::getpid(); }

void PyTavrin::ensure_not_inherited() const {
  if (inherited()) types::raise_python_error(PyExc_RuntimeError, kInheritedMessage);
}

void PyTavrin::ensure_usable() const {
  ensure_not_inherited();
  // A client without a shared connection passes; only a present and closed connection raises.
  if (ctx->shared_connection && ctx->shared_connection->closed()) raise_client_closed();
}

std::shared_ptr<runtime::Runtime> build_runtime(std::string_view failure) {
  try {
    return std::make_shared<runtime::Runtime>();
  } catch (const std::system_error& error) {
    // A std::system_error becomes RuntimeError "<failure>: <what>"; any other exception passes on
    // unchanged.
    types::raise_python_error(PyExc_RuntimeError, fmt::format("{}: {}", failure, error.what()));
  }
}

void release_client(PyTavrin&& client) {
  if (client.inherited()) {
    // The parent's threads and connections: never joined, never closed from here.
    static_cast<void>(new PyTavrin(std::move(client)));
    return;
  }
  // The runtime's threads may need the interpreter lock to finish what they run.
  Py_BEGIN_ALLOW_THREADS {
    PyTavrin released = std::move(client);
  }
  Py_END_ALLOW_THREADS
}

py::handle tavrin_class() { return tavrin_type.get(); }

py::object wrap_client(PyTavrin client) {
  auto* cls = reinterpret_cast<PyTypeObject*>(tavrin_class().ptr());
  // new_object gives a new reference, so it is stolen rather than borrowed.
  return py::reinterpret_steal<py::object>(new_object(cls, std::move(client)));
}

PyTavrin& client_of(PyObject* self) { return reinterpret_cast<TavrinObject*>(self)->client; }

std::string url_argument(PyObject* url) {
  if (!PyUnicode_Check(url)) {
    throw py::type_error(
        fmt::format("argument 'url': '{}' object cannot be converted to 'str'", types::type_qualname(url)));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(url, &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

void raise_client_closed() { types::raise_python_error(PyExc_RuntimeError, "Tavrin client is closed"); }

// Asking for the class here makes it when the module is registered, if nothing has made it before.
void register_tavrin_class(py::module_& m) { m.add_object("Tavrin", tavrin_class()); }

}  // namespace tavrin::types
