// A registered job class: its policies and the Python class. Held immutable
// behind shared pointers, so readers need no copy and no interpreter lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/conflicts.hpp"
#include "utils/py_ref.hpp"

namespace tavrin::worker {

// Which enqueue and perform hooks the class defines itself.
struct HookFlags {
  bool before_enqueue = false;
  bool around_enqueue = false;
  bool after_enqueue = false;
  bool before_perform = false;
  bool around_perform = false;
  bool after_perform = false;
  bool on_discard = false;
};

struct Runnable {
  std::string class_name;
  PyRef python_class;
  std::optional<std::string> queue_name;  // the class's default queue
  std::int32_t priority = 0;
  std::optional<HookFlags> hook_flags;
  std::optional<std::int32_t> concurrency_limit;
  std::optional<std::int32_t> concurrency_duration;  // whole seconds, >= 1
  context::ConcurrencyConflict concurrency_on_conflict = context::ConcurrencyConflict::Block;
};

}  // namespace tavrin::worker
