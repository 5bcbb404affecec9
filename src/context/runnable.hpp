// A registered job class: its policies and the Python class. Held immutable
// behind shared pointers, so readers need no copy and no interpreter lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/conflicts.hpp"
#include "utils/py_ref.hpp"

namespace tavrin::context {

// Which enqueue, perform and discard hooks the class defines in Python.
struct HookFlags {
  bool before_enqueue = false;
  bool around_enqueue = false;
  bool after_enqueue = false;
  bool before_perform = false;
  bool around_perform = false;
  bool after_perform = false;
  bool after_discard = false;

  bool any() const;
  // "HookFlags { before_enqueue: true, around_enqueue: false, ... }", all seven.
  std::string debug_text() const;
};

struct Runnable {
  std::string class_name;
  std::string module_path;  // empty when __module__ is not text
  PyRef python_class;
  std::optional<std::string> queue_name;  // the class's default queue
  std::int32_t priority = 0;
  std::optional<HookFlags> hook_flags;
  std::optional<std::int32_t> concurrency_limit;
  std::optional<std::int32_t> concurrency_duration;  // whole seconds, >= 1
  context::ConcurrencyConflict concurrency_on_conflict = context::ConcurrencyConflict::Block;
  // Present together, for a rate-limited class only.
  std::optional<std::int32_t> rate_limit_max;
  std::optional<std::int32_t> rate_limit_duration_seconds;
  context::RateLimitConflict rate_limit_on_throttle = context::RateLimitConflict::Reschedule;
  bool exclusive = false;

  // "Runnable { class_name: \"Mail\", module_path: ..., handler: Py(0x...), ... }"
  // with the field names the registration log shows. A registry entry never
  // carries the per-execution retry and continuation state: those show None.
  std::string debug_text() const;
};

}  // namespace tavrin::context
