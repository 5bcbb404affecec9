/*
 * Builds the debug texts of hook flags and registered job classes in the field layout the
 * registration log prints. Optional fields are written through entities::append_debug, and the
 * conflict policies through conflict_name.
 */
#include "context/runnable.hpp"

#include <fmt/format.h>

#include "context/conflict_names.hpp"
#include "entities/debug_value.hpp"

namespace tavrin::context {

// True when at least one of the seven hook flags is set.
bool HookFlags::any() const {
  return before_enqueue || around_enqueue || after_enqueue || before_perform || around_perform || after_perform ||
         after_discard;
}

std::string HookFlags::debug_text() const {
  return fmt::format(
      "HookFlags {{ before_enqueue: {}, around_enqueue: {}, after_enqueue: {}, before_perform: {}, "
      "around_perform: {}, after_perform: {}, after_discard: {} }}",
      before_enqueue, around_enqueue, after_enqueue, before_perform, around_perform, after_perform, after_discard);
}

std::string Runnable::debug_text() const {
  std::string out = "Runnable { class_name: ";
  entities::append_debug(out, std::string_view(class_name));
  out += ", module_path: ";
  entities::append_debug(out, std::string_view(module_path));
  // The Python class is shown by its address only, so building the text never calls into Python.
  out += fmt::format(", handler: Py({}), queue_as: ", static_cast<const void*>(python_class.get()));
  // A class without its own queue shows "default".
  entities::append_debug(out, std::string_view(queue_name.value_or("default")));
  // retry_info is written as a constant None, because these fields belong to execution state and
  // not to the registry entry.
  out += fmt::format(", priority: {}, retry_info: None, concurrency_limit: ", priority);
  entities::append_debug(out, concurrency_limit);
  out += ", concurrency_duration: ";
  entities::append_debug(out, concurrency_duration);
  out += fmt::format(", concurrency_on_conflict: {}, continuation_info: None, hooks: {}, rate_limit_max: ",
                     context::conflict_name(concurrency_on_conflict), hook_flags.value_or(HookFlags{}).debug_text());
  entities::append_debug(out, rate_limit_max);
  out += ", rate_limit_duration_seconds: ";
  entities::append_debug(out, rate_limit_duration_seconds);
  out += fmt::format(", rate_limit_on_throttle: {}, exclusive: {} }}", context::conflict_name(rate_limit_on_throttle),
                     exclusive);
  return out;
}

}  // namespace tavrin::context
