// Written against the CPython API rather than pybind11: the classes must
// refuse instantiation with TypeError, expose getset descriptors, carry
// "name($self, ...)" text signatures and raise OverflowError for a negative
// index, none of which pybind11 gives as required.
#include "types/queue_file/queue_config.hpp"

#include <Python.h>

#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "config/queue_config.hpp"
#include "config/queue_config_repr.hpp"
#include "types/support/arguments.hpp"
#include "types/support/native_object.hpp"
#include "types/support/python_class_support.hpp"

namespace tavrin::types {

namespace {

using config::DatabaseConfig;
using config::DispatcherConfig;
using config::QueueConfig;
using config::WorkerConfig;

// Created by register_queue_config_classes; alive for the rest of the process.
template <typename Record>
PyTypeObject* python_type = nullptr;

// The native record stored inside an object of a config class.
template <typename Record>
const Record& record_of(PyObject* self) {
  return native_value<Record>(self);
}

// A new object holding a copy of `record`.
template <typename Record>
PyObject* wrap(const Record& record) {
  // Needs python_type<Record>, which only register_queue_config_classes sets.
  return guarded([&] { return new_native(python_type<Record>, record); });
}

template <typename Record>
PyObject* repr(PyObject* self) {
  // The text comes from config::repr, so the Python repr and the native one always match.
  const std::string text = config::repr(record_of<Record>(self));
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Each overload returns a new reference, or null with a Python error set.
PyObject* to_python(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
PyObject* to_python(bool flag) { return PyBool_FromLong(flag); }
PyObject* to_python(double number) { return PyFloat_FromDouble(number); }
PyObject* to_python(std::uint64_t number) { return PyLong_FromUnsignedLongLong(number); }
// A uint32 is widened so it can share the unsigned long long conversion.
PyObject* to_python(std::uint32_t number) { return PyLong_FromUnsignedLongLong(number); }
PyObject* to_python(const DatabaseConfig& database) { return wrap(database); }
PyObject* to_python(const WorkerConfig& worker) { return wrap(worker); }
PyObject* to_python(const DispatcherConfig& dispatcher) { return wrap(dispatcher); }

template <typename T>
PyObject* to_python(const std::vector<T>& items) {
  // The list is built item by item. If one item fails, the partly filled list is released and null
  // is returned, leaving that item's error in place.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_python(items[i]);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    // PyList_SET_ITEM takes over the item's reference and may only fill a fresh list like this
    // one.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

template <typename T>
PyObject* to_python(const std::optional<T>& value) {
  // An empty optional reads as None.
  if (!value) Py_RETURN_NONE;
  return to_python(*value);
}

// The one argument `index`, positional or by keyword: negative or too large
// raises OverflowError, a non-integer TypeError naming `index`.
std::size_t index_argument(PyObject* args, PyObject* kwargs, const char* method) {
  // Exactly one argument, index, which may come by position or keyword.
  const auto [index] = match_arguments<1>(args, kwargs, method, {"index"}, 1);
  return unsigned_int_argument(index, "index");
}

template <typename T>
PyObject* entry_at(const std::optional<std::vector<T>>& list, std::size_t index) {
  // An absent list or an index past its end gives None, not IndexError. With two workers,
  // get_worker(2) returns None.
  if (!list || index >= list->size()) Py_RETURN_NONE;
  // Each call wraps a new copy of the entry.
  return wrap((*list)[index]);
}

// Getters: the field converted afresh on every read.
template <auto Field, typename Record>
PyObject* get_field(PyObject* self, void*) {
  return to_python(record_of<Record>(self).*Field);
}

template <typename Record, auto Field>
constexpr PyGetSetDef property(const char* name) {
  return {name, &get_field<Field, Record>, nullptr, nullptr, nullptr};
}

PyGetSetDef queue_config_properties[] = {
    property<QueueConfig, &QueueConfig::name>("name"),
    property<QueueConfig, &QueueConfig::database>("database"),
    property<QueueConfig, &QueueConfig::workers>("workers"),
    property<QueueConfig, &QueueConfig::dispatchers>("dispatchers"),
    {},
};

// Python errors from the index argument pass through guarded.
PyObject* get_worker(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    return entry_at(record_of<QueueConfig>(self).workers, index_argument(args, kwargs, "get_worker"));
  });
}

PyObject* get_dispatcher(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    return entry_at(record_of<QueueConfig>(self).dispatchers, index_argument(args, kwargs, "get_dispatcher"));
  });
}

PyMethodDef queue_config_methods[] = {
    {"get_worker", types::with_keywords(get_worker), METH_VARARGS | METH_KEYWORDS,
     "get_worker($self, index)\n--\n\nGet worker configuration by index"},
    {"get_dispatcher", types::with_keywords(get_dispatcher), METH_VARARGS | METH_KEYWORDS,
     "get_dispatcher($self, index)\n--\n\nGet dispatcher configuration by index"},
    {},
};

// A worker with no queues setting gives None, and otherwise the names from to_list.
PyObject* get_queues(PyObject* self, PyObject*) {
  const auto& queues = record_of<WorkerConfig>(self).queues;
  if (!queues) Py_RETURN_NONE;
  return to_python(queues->to_list());
}

PyObject* is_all_queues(PyObject* self, PyObject*) {
  const auto& queues = record_of<WorkerConfig>(self).queues;
  // False when the queues setting is absent.
  return to_python(queues && queues->is_all());
}

PyGetSetDef worker_config_properties[] = {
    property<WorkerConfig, &WorkerConfig::threads>("threads"),
    property<WorkerConfig, &WorkerConfig::polling_interval>("polling_interval"),
    property<WorkerConfig, &WorkerConfig::processes>("processes"),
    {},
};

PyMethodDef worker_config_methods[] = {
    {"get_queues", get_queues, METH_NOARGS, "get_queues($self)\n--\n\nGet queue names as list"},
    {"is_all_queues", is_all_queues, METH_NOARGS, "is_all_queues($self)\n--\n\nCheck if processes all queues"},
    {},
};

PyGetSetDef dispatcher_config_properties[] = {
    property<DispatcherConfig, &DispatcherConfig::polling_interval>("polling_interval"),
    property<DispatcherConfig, &DispatcherConfig::batch_size>("batch_size"),
    property<DispatcherConfig, &DispatcherConfig::concurrency_maintenance_interval>("concurrency_maintenance_interval"),
    property<DispatcherConfig, &DispatcherConfig::concurrency_maintenance>("concurrency_maintenance"),
    property<DispatcherConfig, &DispatcherConfig::processes>("processes"),
    {},
};

PyGetSetDef database_config_properties[] = {
    property<DatabaseConfig, &DatabaseConfig::url>("url"),
    {},
};

// One empty entry, so the table is terminated and has no methods.
PyMethodDef no_methods[] = {{}};

template <typename Record>
void ensure_type(const char* name, const char* doc, PyGetSetDef* properties, PyMethodDef* methods) {
  // Registering a second time reuses the class already made.
  if (python_type<Record>) return;
  PyObject* type = make_native_class<Record>(
      {.name = name, .doc = doc, .methods = methods, .properties = properties, .repr = &repr<Record>});
  // A null result carries a Python error, which is thrown as a pybind11 exception.
  if (!type) throw pybind11::error_already_set();
  python_type<Record> = reinterpret_cast<PyTypeObject*>(type);
}

template <typename Record>
void bind(pybind11::module_& m, const char* attribute) {
  // The module attribute holds its own reference, and python_type keeps the process-wide one.
  m.attr(attribute) = pybind11::reinterpret_borrow<pybind11::object>(reinterpret_cast<PyObject*>(python_type<Record>));
}

}  // namespace

// All four classes exist before any is bound. QueueConfig getters wrap the other three types.
void register_queue_config_classes(pybind11::module_& m) {
  ensure_type<QueueConfig>("tavrin.QueueConfig", "Main queue configuration", queue_config_properties,
                           queue_config_methods);
  ensure_type<WorkerConfig>("tavrin.WorkerConfig", "Worker configuration", worker_config_properties,
                            worker_config_methods);
  ensure_type<DispatcherConfig>("tavrin.DispatcherConfig", "Dispatcher configuration", dispatcher_config_properties,
                                no_methods);
  ensure_type<DatabaseConfig>("tavrin.DatabaseConfig", "Database configuration", database_config_properties,
                              no_methods);
  bind<QueueConfig>(m, "QueueConfig");
  bind<WorkerConfig>(m, "WorkerConfig");
  bind<DispatcherConfig>(m, "DispatcherConfig");
  bind<DatabaseConfig>(m, "DatabaseConfig");
}

}  // namespace tavrin::types
