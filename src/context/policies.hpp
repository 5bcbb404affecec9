// The error and concurrency policies a job class declares, as native records.
// They hold their Python objects (exception classes, handlers, keys) as owned
// references, so a copy may travel between threads; the values come from the
// Python classes of context/policy_classes.hpp, whose constructors take None
// for the defaults given here.
#pragma once

#include <cstdint>
#include <optional>

#include "utils/duration.hpp"
#include "utils/py_ref.hpp"

namespace tavrin::context {

// `exceptions` is an exception class or a tuple of them, matched by job execution.
struct RetryStrategy {
  PyRef exceptions;
  Duration wait = Duration::seconds(3);
  std::int64_t attempts = 5;
  std::optional<PyRef> handler;
};

struct DiscardStrategy {
  PyRef exceptions;
  std::optional<PyRef> handler;
};

// The handler is kept whatever it is, None included.
struct RescueStrategy {
  PyRef exceptions;
  PyRef handler;
};

// Only Python reads it; it has no copy outside its Python object.
struct ConcurrencyStrategy {
  PyRef key;
  std::int64_t to = 1;
  Duration duration = Duration::seconds(3);
};

}  // namespace tavrin::context
