// What the worker needs of the interpreter: calling the application's handlers
// and naming the calling thread as Python does. The binding installs the calls
// when the module loads; without them (a program without Python) a handler
// cannot be called and the thread is named 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/py_ref.hpp"

namespace tavrin::worker {

struct PythonCalls {
  // Calls `handler` with no arguments, taking the interpreter lock; the
  // exception's debug text when it raised.
  std::optional<std::string> (*call_no_args)(const PyRef& handler) = nullptr;
  // threading.get_ident() of the calling thread; 0 when it cannot be read.
  std::uint64_t (*thread_ident)() = nullptr;
};

void install_python_calls(PythonCalls calls);

// Calls each handler in order; one that raises is logged at ERROR with its
// exception, and the next still runs.
enum class HandlerEvent { Start, Stop };
void call_worker_handlers(const std::vector<PyRef>& handlers, HandlerEvent event);

// The calling thread's Python identifier as decimal text ("0" when unknown).
std::string python_thread_label();

}  // namespace tavrin::worker
