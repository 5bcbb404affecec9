// Threads that the Python interpreter ends while it shuts down.
//
// A thread that asks for the interpreter lock after shutdown has begun is
// ended by CPython (up to 3.13) with pthread_exit(), which unwinds the stack
// as a C++ exception (abi::__forced_unwind). Unwinding through this module
// would run destructors that drop Python objects without the lock, and it
// aborts the process at the first frame that must not throw. Such a thread is
// parked instead, as later interpreters do: its stack stays as it is, and the
// process ends it when it exits.
#pragma once

#include <cxxabi.h>

// On a function that catches abi::__forced_unwind: the forced unwind carries no
// exception object, so the catch binds its reference to null, which the
// undefined-behaviour sanitizer would report at every such catch. Keep such
// functions small: the sanitizer checks nothing else in them.
#define TAVRIN_CATCHES_FORCED_UNWIND __attribute__((no_sanitize_undefined))

namespace tavrin::utils {

// Blocks the calling thread until the process exits.
[[noreturn]] void park_until_process_exit() noexcept;

// Runs `take_lock`, a call that takes the interpreter lock; a thread that the
// interpreter ends in it is parked.
template <class TakeLock>
TAVRIN_CATCHES_FORCED_UNWIND decltype(auto) parked_if_interpreter_ends(TakeLock&& take_lock) noexcept {
  try {
    return take_lock();
  } catch (abi::__forced_unwind&) {
    park_until_process_exit();
  }
}

}  // namespace tavrin::utils
