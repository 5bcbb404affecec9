// Runs a coroutine on the runtime and blocks the calling plain thread until it
// returns its value or throws (the exception is raised here).
//
// Never call it from a runtime thread: the caller would hold one of the threads
// the coroutine may need, so it throws std::logic_error instead. It also throws
// on a stopped runtime, which would never run the coroutine.
#pragma once

#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace tavrin::runtime {

template <class T>
T block_on(Runtime& runtime, boost::asio::awaitable<T> task) {
  if (runtime.running_in_this_thread()) throw std::logic_error("block_on called from a runtime thread");
  if (runtime.stopped()) throw std::logic_error("block_on called on a stopped runtime");
  // A strand for the same reason as Runtime::spawn().
  return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(task), boost::asio::use_future)
      .get();
}

}  // namespace tavrin::runtime
