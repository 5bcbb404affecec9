/*
 * Turns one scheduled entry at one run time into a stored job. It settles the queue and priority,
 * converts the args to JSON, builds the concurrency constraint and the job document, then runs the
 * class's enqueue hooks when any are flagged. The run is then stored in one transaction, and the
 * outcome is reported to the hook session. Every failure from bad input is thrown before store_run
 * writes anything. When a session exists and store_run is reached, it is told exactly one of
 * failed, not_enqueued or enqueued.
 */
#include "recurring/enqueue_job.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "context/enqueue_hooks.hpp"
#include "core/concurrency_duration.hpp"
#include "core/job_document.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "recurring/run_transaction.hpp"
#include "recurring/task_arguments.hpp"
#include "utils/datetime_text.hpp"
#include "utils/job_id.hpp"

namespace tavrin::recurring {
namespace {

using nlohmann::json;

// The queue and priority the run resolves to before any forced queue is applied.
struct Placement {
  std::string queue;
  std::int32_t priority = 0;
};

// The entry's own values first, then the registered class's, then the defaults.
Placement placement_of(const context::AppContext& ctx, const context::ScheduledEntry& entry) {
  const auto defaults = ctx.get_runnable_defaults(entry.class_name);
  Placement out;
  // Example: an entry with no queue whose class is registered with queue "mail" gets "mail"; with
  // neither set it gets "default".
  out.queue = entry.queue ? *entry.queue
                          : (defaults && defaults->queue_name ? *defaults->queue_name : std::string("default"));
  out.priority = entry.priority ? *entry.priority : (defaults ? defaults->priority : 0);
  return out;
}

// The job document keeps placement.queue even when a forced queue replaces it on the jobs row. Its
// job_id is the task key, and provider_job_id is the new active job id.
std::string document_of(const context::ScheduledEntry& entry, const std::string& task_key, const Placement& placement,
                        const std::string& active_job_id, json arguments, db::Timestamp run_at,
                        db::Timestamp enqueued_at) {
  json params = {
      {"arguments", std::move(arguments)},
      {"continuation", json::object()},
      {"enqueued_at", utils::format_document_datetime(enqueued_at)},
      {"job_class", entry.class_name},
      {"job_id", task_key},
      {"priority", placement.priority},
      {"provider_job_id", active_job_id},
      {"queue_name", placement.queue},
      {"resumptions", 0},
      {"scheduled_at", utils::format_document_datetime(run_at)},
  };
  return core::build_job_params(std::move(params)).dump();
}

// A class without concurrency control has none; a class whose key cannot be
// had runs without one, and says why.
std::optional<context::ConcurrencyConstraint> constraint_of(const context::AppContext& ctx,
                                                            const context::EnqueueHooks* hooks,
                                                            const std::string& task_key,
                                                            const std::string& class_name, const json& arguments) {
  // With no hooks installed, or a class without concurrency control, the run has no constraint and
  // goes straight to ready.
  if (!hooks || !ctx.has_concurrency_control(class_name)) return std::nullopt;
  try {
    // Only TavrinError is turned into a warning; any other exception leaves enqueue_job before
    // anything is written.
    return hooks->concurrency_constraint(*ctx.get_runnable(class_name), arguments);
  } catch (const TavrinError& error) {
    TAVRIN_LOG_WARN("tavrin::scheduler", "Task {} runs without a concurrency limit: {}", task_key, error.message());
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> enqueue_job(db::Pool& pool, const context::AppContext& ctx, context::ScheduledEntry entry,
                                       db::Timestamp run_at) {
  if (!entry.key) throw TavrinError::custom("Task key is missing");
  const std::string task_key = *entry.key;
  const Placement placement = placement_of(ctx, entry);
  // Taken once, before the hooks and the transaction, so the document's enqueued_at is not later
  // than the time its rows are written.
  const db::Timestamp enqueued_at = db::now_utc();
  json arguments;
  try {
    arguments = task_arguments_json(entry.args);
  } catch (const std::invalid_argument& error) {
    throw TavrinError::custom(fmt::format("Failed to serialize args for task '{}': {}", task_key, error.what()));
  }
  const std::string active_job_id = utils::new_job_id();
  const std::shared_ptr<const context::EnqueueHooks> hooks = context::installed_enqueue_hooks();
  // The forced queue, when set, is the one the jobs row and the hooks see. The constraint reads
  // `arguments` here, before they are moved into the document, so `.arguments` starts out empty.
  RecurringRun run{
      .queue_name = ctx.settings.force_override_queue.value_or(placement.queue),
      .class_name = entry.class_name,
      .arguments = {},
      .active_job_id = active_job_id,
      .task_key = task_key,
      .run_at = run_at,
      .priority = placement.priority,
      .constraint = constraint_of(ctx, hooks.get(), task_key, entry.class_name, arguments),
  };
  // This moves `arguments`, so it must come after constraint_of has read them in the initializer
  // above.
  run.arguments = document_of(entry, task_key, placement, active_job_id, std::move(arguments), run_at, enqueued_at);

  std::unique_ptr<context::EnqueueHookSession> session;
  const context::HookFlags flags = ctx.get_hook_flags(entry.class_name);
  // A session exists only when hooks are installed and the class flags at least one enqueue hook;
  // otherwise the run is stored with no hook calls.
  if (hooks && (flags.before_enqueue || flags.around_enqueue || flags.after_enqueue)) {
    std::shared_ptr<const context::Runnable> runnable;
    try {
      runnable = ctx.get_runnable(entry.class_name);
    } catch (const TavrinError& error) {
      throw TavrinError::custom(fmt::format("Failed to get runnable: {}", error.message()));
    }
    context::EnqueueHookPhase phase =
        hooks->before_store(hooks->new_instance(*runnable), flags,
                            {run.queue_name, run.arguments, run.active_job_id, run.priority},
                            context::HookCaller::Runtime);
    // A skipping hook ends the run with nothing stored and no session left to notify.
    if (auto* skipped = std::get_if<context::SkippedBy>(&phase)) {
      TAVRIN_LOG_INFO("tavrin::scheduler", "Job `{}' skipped by {} hook", task_key, skipped->hook);
      return std::nullopt;
    }
    // Any phase that is not SkippedBy holds the session, which must hear how the store ended.
    session = std::move(std::get<std::unique_ptr<context::EnqueueHookSession>>(phase));
  }

  StoredRun stored;
  try {
    // The settings' concurrency duration is the block period used when the constraint has no
    // duration of its own.
    stored = store_run(pool, ctx.table_config, run, core::concurrency_duration(ctx.settings));
  } catch (const std::exception& error) {
    // The session hears of the failure, then the original exception is rethrown unchanged.
    if (session) session->failed(error);
    throw;
  }
  // A false result means another scheduler owned the (task key, run time) pair, or the concurrency
  // policy discarded the job.
  if (!stored.enqueued) {
    if (session) session->not_enqueued();
    return std::nullopt;
  }
  if (session) session->enqueued(stored.row.id, stored.row.active_job_id);
  // This is the jobs row's queue, which is the forced queue when one is set.
  return std::move(stored.row.queue_name);
}

}  // namespace tavrin::recurring
