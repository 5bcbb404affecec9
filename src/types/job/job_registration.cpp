/*
 * Registers a Python job class with a client's AppContext. register_job_class checks the class and
 * sets its tavrin attribute. describe then reads every declared policy into a Runnable: queue,
 * priority, concurrency, rate limit, exclusive flag, module and hook flags. store writes that
 * Runnable and the entries derived from it into the context's registries, and
 * rate_limit_config_for reads back the rate-limit entry for a class name. All Python reading
 * happens in describe, before store touches any registry.
 */
#include "types/job/job_registration.hpp"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "types/job/policy_classes.hpp"
#include "logging/log.hpp"
#include "types/job/active_job.hpp"
#include "types/job/job_class_policies.hpp"
#include "types/support/class_attributes.hpp"
#include "types/support/python_exception.hpp"
#include "types/job/hook_override.hpp"
#include "context/runnable.hpp"
#include "types/support/python_call.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

void check_job_class(py::handle cls) {
  if (!PyType_Check(cls.ptr())) throw py::type_error("Expected a class, but got an instance");
  // The class is called with no arguments, so a class whose constructor needs arguments or raises
  // fails registration with that error.
  const py::object instance = python_call(cls);
  if (!PyObject_IsInstance(instance.ptr(), active_job_class().ptr())) {
    // PyObject_IsInstance returns -1 with an error set when it fails; that error is rethrown
    // instead of the subclass message.
    if (PyErr_Occurred()) throw py::error_already_set();
    throw py::type_error("Job class must be a subclass of ActiveJob");
  }
}

// The declared queue name; a callable is resolved per enqueue, so the stored
// default stays "default".
std::string default_queue(py::handle cls) {
  const std::optional<types::QueueDeclaration> declared = types::lookup_class_queue(cls);
  // A class with no declared queue, or with a callable queue, stores "default".
  if (!declared || PyCallable_Check(declared->value.get())) return "default";
  return types::extract_queue_name_attr(cls, declared->value.get(), declared->attribute);
}

bool exclusive(py::handle cls, const std::string& class_name) {
  const std::optional<py::object> value = types::declared_attribute(cls, "exclusive");
  // None and an inherited property both mean not exclusive. Any other value must be a real bool,
  // so 1 raises TypeError.
  if (!value || value->is_none() || is_inherited_property(*value)) return false;
  if (!PyBool_Check(value->ptr())) {
    throw py::type_error(
        fmt::format("{}: exclusive must be a bool, got {}", class_name, types::type_qualname(*value)));
  }
  return value->ptr() == Py_True;
}

std::string module_path(py::handle cls) {
  const py::object module = py::reinterpret_steal<py::object>(PyObject_GetAttrString(cls.ptr(), "__module__"));
  // A missing or non-string __module__ gives an empty path; the clear drops any lookup error.
  if (module && PyUnicode_Check(module.ptr())) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(module.ptr(), &size)) return std::string(data, size);
  }
  PyErr_Clear();
  return {};
}

// The class description, and whether the class defines a concurrency key.
struct Registration {
  context::Runnable runnable;
  bool key_defined = false;
};

// class_name is taken by value and moved in last, after the policy readers have used it in their
// messages.
Registration describe(py::handle cls, std::string class_name) {
  Registration registration;
  context::Runnable& runnable = registration.runnable;
  runnable.queue_name = default_queue(cls);
  runnable.priority = types::extract_class_priority(cls).value_or(0);
  // An error thrown by a policy reader leaves the context untouched, because store has not run
  // yet.
  const ConcurrencyPolicy concurrency = read_concurrency_policy(cls, class_name);
  runnable.concurrency_limit = concurrency.limit;
  runnable.concurrency_duration = concurrency.duration_seconds;
  runnable.concurrency_on_conflict = concurrency.on_conflict;
  registration.key_defined = concurrency.key_defined;
  if (const std::optional<context::RateLimitConfig> rate = read_rate_limit_policy(cls, class_name)) {
    runnable.rate_limit_max = rate->max_per_window;
    // The window fits int32 because rate_limit_window caps it at INT32_MAX.
    runnable.rate_limit_duration_seconds = static_cast<std::int32_t>(rate->window.secs);
    runnable.rate_limit_on_throttle = rate->on_throttle;
  }
  runnable.exclusive = exclusive(cls, class_name);
  runnable.module_path = module_path(cls);
  const context::HookFlags hooks = types::read_hook_flags(cls);
  if (hooks.any()) TAVRIN_LOG_DEBUG("tavrin::worker", "Job {} has hooks: {}", class_name, hooks.debug_text());
  runnable.hook_flags = hooks;
  // The Runnable holds its own reference to the class object.
  runnable.python_class = PyRef::borrow(cls.ptr());
  runnable.class_name = std::move(class_name);
  return registration;
}

void store(context::AppContext& ctx, std::shared_ptr<const context::Runnable> runnable, bool key_defined) {
  // The name and the exclusive flag are copied before runnable is moved into the context, because
  // both are needed afterwards.
  const std::string name = runnable->class_name;
  std::optional<context::RateLimitConfig> rate;
  if (runnable->rate_limit_max) {
    const auto window = static_cast<std::uint64_t>(*runnable->rate_limit_duration_seconds);
    rate = context::RateLimitConfig{Duration::seconds(window), *runnable->rate_limit_max,
                                    runnable->rate_limit_on_throttle};
  }
  const bool is_exclusive = runnable->exclusive;
  ctx.register_runnable(std::move(runnable));
  // This code only ever sets the flag and never clears it, so re-registering a class as
  // non-exclusive leaves it true.
  if (is_exclusive) ctx.has_exclusive_classes.store(true);
  if (key_defined) ctx.enable_concurrency_control(name);
  // Re-registering replaces the rate limit, and a class that no longer declares one has its old
  // entry removed, so the map follows the latest registration.
  ctx.rate_limited_classes->write([&](auto& classes) {
    if (rate) {
      classes.insert_or_assign(name, *rate);
    } else if (const auto it = classes.find(name); it != classes.end()) {
      classes.erase(it);
    }
  });
}

}  // namespace

void register_job_class(context::AppContext& ctx, py::handle job_class,
                        const std::function<py::object()>& client_object) {
  check_job_class(job_class);
  // setattr takes its own reference to the object returned by client_object(), which is called
  // once per registration.
  if (PyObject_SetAttrString(job_class.ptr(), "tavrin", client_object().ptr()) < 0) throw py::error_already_set();

  const py::object qualname = job_class.attr("__qualname__");
  // The qualified name, such as Outer.MyJob for a nested class, is the key used in every registry.
  std::string class_name = types::str_text(qualname);
  TAVRIN_LOG_DEBUG("tavrin::worker", "Registered job class: {}", types::str_text(py::repr(qualname)));

  Registration registration = describe(job_class, std::move(class_name));
  TAVRIN_LOG_INFO("tavrin::worker", "Registered job: {}", registration.runnable.debug_text());
  store(ctx, std::make_shared<const context::Runnable>(std::move(registration.runnable)), registration.key_defined);
}

py::object rate_limit_config_for(const context::AppContext& ctx, std::string_view class_name) {
  const std::optional<context::RateLimitConfig> config =
      ctx.rate_limited_classes->read([&](const auto& classes) -> std::optional<context::RateLimitConfig> {
        const auto it = classes.find(class_name);
        if (it == classes.end()) return std::nullopt;
        return it->second;
      });
  if (!config) return py::none();
  py::dict out;
  out["max"] = config->max_per_window;
  // duration_seconds is the window in whole seconds; on_throttle goes back to Python as its
  // conflict object.
  out["duration_seconds"] = config->window.secs;
  out["on_throttle"] = types::to_python(config->on_throttle);
  return out;
}

}  // namespace tavrin::types
