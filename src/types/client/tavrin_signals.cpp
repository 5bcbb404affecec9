// setup_signal_handler(): one Python-level handler, installed through Python's
// `signal` module so that it runs in the main thread between bytecodes, for
// the signals that stop or quiet a job-queue process. It is a native function
// bound to a copy of the client with functools.partial.
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/signal_plan.hpp"
#include "types/support/python_class_support.hpp"
#include "logging/log.hpp"
#include "logging/logger.hpp"
#include "types/support/python_error_debug.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// A supervisor that recorded itself with watch_parent_pid() restarts its
// children; one told to quit need not drain.
bool supervised(PyObject* tavrin) {
  return PyObject_TypeCheck(tavrin, reinterpret_cast<PyTypeObject*>(tavrin_class().ptr())) &&
         client_of(tavrin).context()->parent_pid.load(std::memory_order_relaxed) != 0;
}

// A failure is logged and dropped: the process goes on.
void call_by_name(PyObject* tavrin, const char* method) {
  if (PyObject* result = PyObject_CallMethod(tavrin, method, nullptr)) {
    Py_DECREF(result);
    return;
  }
  const std::string error = take_python_error_debug();
  TAVRIN_LOG_ERROR("tavrin::types", "Error calling {}: {}", method, error);
}

PyObject* signal_handler(PyObject*, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [signum_object, frame, tavrin] =
        match_arguments<3>(args, kwargs, "signal_handler", {"signum", "_frame", "tavrin"}, 3);
    const auto signum = bounded_int_argument(signum_object, "signum", std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max());
    switch (client::signal_action(signum, supervised(tavrin))) {
      case client::SignalAction::Exit:
        logging::flush();
        ::_exit(0);
      case client::SignalAction::GracefulShutdown: call_by_name(tavrin, "graceful_shutdown"); break;
      case client::SignalAction::Quiet: call_by_name(tavrin, "quiet"); break;
    }
    Py_RETURN_NONE;
  });
}

PyMethodDef kSignalHandler = {"signal_handler", types::with_keywords(signal_handler), METH_VARARGS | METH_KEYWORDS,
                              "signal_handler(signum, _frame, tavrin)\n--\n\n"};

PyObject* setup_signal_handler(PyObject* self, PyObject*) {
  return types::guarded([&] {
    TAVRIN_LOG_INFO("tavrin::types", "Setting up signal handlers");
    const py::module_ signal = py::module_::import("signal");
    const py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&kSignalHandler, nullptr, nullptr));
    if (!function) throw py::error_already_set();
    const py::module_ functools = py::module_::import("functools");

    py::dict bound;
    bound["tavrin"] = wrap_client(core_of(self));
    const py::object handler = functools.attr("partial")(function, **bound);

    const bool on_terminal = ::isatty(STDIN_FILENO) == 1;
    std::vector<std::string> installed;
    for (const char* name : client::handled_signals(on_terminal)) {
      // A platform without the signal has no attribute for it.
      if (!py::hasattr(signal, name)) continue;
      signal.attr("signal")(signal.attr(name), handler);
      installed.emplace_back(name);
    }
    if (on_terminal) {
      TAVRIN_LOG_INFO("tavrin::types",
                      "stdin is a tty; SIGTSTP left to shell job control (use SIGUSR1 for quiet mode)");
    }
    TAVRIN_LOG_INFO("tavrin::types", "Signal handlers registered: {}", fmt::join(installed, ", "));
    Py_RETURN_NONE;
  });
}

const PyMethodDef kSignalMethods[] = {
    {"setup_signal_handler", setup_signal_handler, METH_NOARGS, "setup_signal_handler($self)\n--\n\n"},
};

}  // namespace

std::span<const PyMethodDef> signal_methods() { return kSignalMethods; }

}  // namespace tavrin::types
