// What a recurring run needs of the job class's Python code: its concurrency
// key and its enqueue hooks. The binding installs the one implementation when
// the module loads; without it (a process that never imported the module) a
// run has no constraint and no hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "context/concurrency_constraint.hpp"
#include "context/runnable.hpp"

namespace tavrin::recurring {

// The values a hook instance sees before the run is stored.
struct HookedRun {
  std::string task_key;
  std::string queue_name;  // the jobs row's queue
  std::string arguments;   // the job document
  std::string active_job_id;
  std::int32_t priority = 0;
};

// The hooks of one run after their first phase, told how the run ended; each
// call takes the interpreter lock itself and never throws. Dropping a session
// without a call releases its Python objects.
class RunHookSession {
 public:
  virtual ~RunHookSession() = default;
  // The transaction failed with `error_text`: around_enqueue sees it raised at its yield.
  virtual void failed(const std::string& error_text) = 0;
  // A ready or blocked execution was written: the rest of around_enqueue, then after_enqueue.
  virtual void enqueued(std::int64_t job_id, const std::optional<std::string>& active_job_id) = 0;
  // Another scheduler owned the run, or the concurrency policy discarded it.
  virtual void not_enqueued() = 0;
};

// The hook that skipped the run: "before_enqueue" or "around_enqueue".
struct SkippedBy {
  std::string hook;
};

using HookPhase = std::variant<std::unique_ptr<RunHookSession>, SkippedBy>;

class RunHooks {
 public:
  virtual ~RunHooks() = default;
  // The class's concurrency constraint for `args` (a JSON array). Throws
  // TavrinError when its Python code fails.
  virtual std::optional<context::ConcurrencyConstraint> concurrency_constraint(const context::Runnable& runnable,
                                                                               const nlohmann::json& args) const = 0;
  // A fresh instance of the class; before_enqueue, then around_enqueue up to
  // its first yield, as `flags` has them. Throws db::DbError (custom) with the
  // failed step's text.
  virtual HookPhase before_store(const context::Runnable& runnable, const context::HookFlags& flags,
                                 const HookedRun& run) const = 0;
};

void install_run_hooks(std::shared_ptr<const RunHooks> hooks);
std::shared_ptr<const RunHooks> installed_run_hooks();

}  // namespace tavrin::recurring
