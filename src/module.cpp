// The module entry, written without PYBIND11_MODULE: that entry gives a
// second initialisation in the same interpreter the first module object back
// and skips the execution step. Here every initialisation runs the whole
// step; a later one finds the log output installed and says so on standard
// error.
#include <Python.h>
#include <pybind11/pybind11.h>

#include "db/sqlite_connection.hpp"
#include "logging/install.hpp"
#include "proctitle_unix/state.hpp"
#include "tavrin/version.hpp"
#include "types/job/active_job.hpp"
#include "types/dashboard/asgi_request.hpp"
#include "types/execution/execution_class.hpp"
#include "types/job/enqueue_hooks.hpp"
#include "types/job/exception_classes.hpp"
#include "types/job/policies.hpp"
#include "types/queue_file/queue_config.hpp"
#include "types/records/row_classes.hpp"
#include "types/support/python_errors.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"

namespace py = pybind11;

namespace {

using Registration = void (*)(py::module_&);

// The module attributes are bound in this order; each class is created once
// per process, so a later initialisation binds the same objects.
constexpr Registration kRegistrations[] = {
    tavrin::types::register_tavrin_class,
    tavrin::types::register_active_job_class,
    tavrin::types::register_asgi_request_class,
    tavrin::types::register_policy_classes,
    tavrin::types::register_row_classes,
    tavrin::types::register_execution_classes,
    tavrin::types::register_exception_classes,
    tavrin::types::register_queue_config_classes,
};

TAVRIN_CATCHES_FORCED_UNWIND int exec_module(PyObject* module) {
  try {
    tavrin::proctitle_unix::init();
    // Under the interpreter lock, so no import of Python's sqlite3 runs meanwhile.
    static_cast<void>(tavrin::db::disable_sqlite_memory_statistics());
    tavrin::logging::install_from_env();
    tavrin::types::install_worker_python_calls();
    py::detail::ensure_internals();
    auto m = py::reinterpret_borrow<py::module_>(module);
    for (const Registration registration : kRegistrations) registration(m);
    tavrin::types::install_enqueue_hooks();
    m.attr("__version__") = tavrin::kVersion;
    return 0;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    tavrin::types::set_current_error({.type = PyExc_ImportError});
  }
  return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tavrin",
    "Background jobs stored in PostgreSQL, MySQL or SQLite, run by worker processes.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tavrin() { return PyModuleDef_Init(&module_definition); }
