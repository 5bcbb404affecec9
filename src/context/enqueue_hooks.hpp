// The port through which an enqueue reaches a job class's Python side: its
// concurrency key and its enqueue hooks (before_enqueue, around_enqueue up to
// and after its yield, after_enqueue). perform_later() and every enqueue that
// starts outside Python (a recurring run, an operator's run of a recurring
// task) go through it. The binding installs the one implementation when the
// module loads; without it (a process that never imported the module) an
// enqueue has no constraint and no hooks.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "context/concurrency_constraint.hpp"
#include "context/runnable.hpp"
#include "utils/py_ref.hpp"

namespace tavrin::context {

// Who enqueues, which decides where a hook's failure goes.
enum class HookCaller {
  // A Python thread holding the interpreter lock: a failing hook raises its
  // own exception to the caller, a failed store raises the enqueue's error.
  Python,
  // Code of the runtime: a failing hook before the store fails the enqueue
  // with db::DbError (custom) naming the step; failures after it are logged.
  Runtime,
};

// The values the hook instance sees before the job is stored.
// The views last for the call.
struct HookedJob {
  std::string_view queue_name;
  std::string_view arguments;  // the job document
  std::string_view active_job_id;
  std::int32_t priority = 0;
};

// The hooks of one enqueue after their first phase, told how the store ended.
// Each call takes the interpreter lock itself. Dropping a session without a
// call releases its Python objects.
class EnqueueHookSession {
 public:
  virtual ~EnqueueHookSession() = default;
  // The store failed: around_enqueue sees the failure raised at its yield.
  // For a Python caller the call then raises the failure.
  virtual void failed(const std::exception& error) = 0;
  // The job was written: the rest of around_enqueue, then after_enqueue.
  virtual void enqueued(std::int64_t job_id, const std::optional<std::string>& active_job_id) = 0;
  // Nothing was written and nothing failed (another scheduler owned the run,
  // or the concurrency policy discarded it).
  virtual void not_enqueued() = 0;
};

// The hook that skipped the enqueue: "before_enqueue" or "around_enqueue".
struct SkippedBy {
  std::string hook;
};

using EnqueueHookPhase = std::variant<std::unique_ptr<EnqueueHookSession>, SkippedBy>;

class EnqueueHooks {
 public:
  virtual ~EnqueueHooks() = default;
  // The class's concurrency constraint for `args` (a JSON array). Throws
  // TavrinError when its Python code fails.
  virtual std::optional<ConcurrencyConstraint> concurrency_constraint(const Runnable& runnable,
                                                                      const nlohmann::json& args) const = 0;
  // A fresh instance of the class. Throws db::DbError (custom) when it cannot be made.
  virtual PyRef new_instance(const Runnable& runnable) const = 0;
  // On `instance`: before_enqueue, then around_enqueue up to its first
  // yield, as `flags` has them.
  virtual EnqueueHookPhase before_store(const PyRef& instance, const HookFlags& flags, const HookedJob& job,
                                        HookCaller caller) const = 0;
};

void install_enqueue_hooks(std::shared_ptr<const EnqueueHooks> hooks);
std::shared_ptr<const EnqueueHooks> installed_enqueue_hooks();

}  // namespace tavrin::context
