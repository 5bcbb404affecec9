/*
 * Finds which enqueue and perform hooks a job class implements in Python by probing each hook
 * attribute for __code__, then collects the seven answers into one HookFlags value.
 */
#include "types/job/hook_override.hpp"

namespace py = pybind11;

namespace tavrin::types {

bool has_hook_override(py::handle cls, const char* name) {
  const py::object hook = py::reinterpret_steal<py::object>(PyObject_GetAttrString(cls.ptr(), name));
  if (!hook) {
    PyErr_Clear();
    return false;
  }
  // Builtins and C methods have no __code__, so a hook inherited only from a native base reads as
  // not overridden.
  const py::object code = py::reinterpret_steal<py::object>(PyObject_GetAttrString(hook.ptr(), "__code__"));
  if (!code) PyErr_Clear();
  return static_cast<bool>(code);
}

context::HookFlags read_hook_flags(py::handle cls) {
  return context::HookFlags{
      .before_enqueue = has_hook_override(cls, "before_enqueue"),
      .around_enqueue = has_hook_override(cls, "around_enqueue"),
      .after_enqueue = has_hook_override(cls, "after_enqueue"),
      .before_perform = has_hook_override(cls, "before_perform"),
      .around_perform = has_hook_override(cls, "around_perform"),
      .after_perform = has_hook_override(cls, "after_perform"),
      .after_discard = has_hook_override(cls, "after_discard"),
  };
}

}  // namespace tavrin::types
