// One claimed job on its way through one Python worker thread: the claim, the
// job row, its class's description, and what the run leaves for the outcome
// step. The outcome step stores the result in one transaction (with retries
// and an emergency path) and settles the claim-ledger entry.
//
// Dropping an Execution that was handed out but never run gives its claim
// back to ready (a Python object lets go of the interpreter lock first, see
// give_back_if_unrun), and gives up the exclusive slot if this job still holds it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "entities/tavrin_jobs.hpp"
#include "error/error.hpp"
#include "runtime/notify.hpp"
#include "transitions/exclusive_owner.hpp"
#include "transitions/run_outputs.hpp"
#include "worker/metric.hpp"

namespace tavrin::worker {

// Waits out the pause before another try of the outcome transaction.
using RetrySleep = void (*)(std::chrono::milliseconds pause);

class Execution {
 public:
  // `exclusive_owner` is the slot of the worker that claimed the job.
  Execution(std::shared_ptr<context::AppContext> ctx, std::shared_ptr<transitions::ExclusiveOwner> exclusive_owner,
            entities::tavrin_claimed_executions::Model claimed, entities::tavrin_jobs::Model job,
            std::shared_ptr<const context::Runnable> runnable);
  ~Execution();
  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;

  const entities::tavrin_claimed_executions::Model& claimed() const { return claimed_; }
  const entities::tavrin_jobs::Model& job() const { return job_; }
  entities::tavrin_jobs::Model& job() { return job_; }
  const std::shared_ptr<const context::Runnable>& runnable() const { return runnable_; }
  const std::shared_ptr<context::AppContext>& context() const { return ctx_; }

  std::string tid() const;
  void set_tid(std::string tid);
  std::optional<Metric> metric() const;

  // The claim pass hands the worker's idle wake-up over; the outcome step rings it.
  void set_idle_notify(runtime::Notify notify) { idle_notify_ = std::move(notify); }

  // A run begins now: restarts the duration and records the start time.
  void begin_run();
  // The start time minus the job's due time (its creation when it has none), in ms; 0 before a run.
  double start_delay_ms() const;

  // What the run left: the follow-up job to enqueue and the steps' progress.
  transitions::RunOutputs outputs;

  // Stores the run's outcome (none: finished; an error: failed with its text)
  // and settles the claim. Blocks on the database. Gives none when the
  // outcome stands (stored by a try or by the emergency path, or the claim
  // found gone, as a try that did commit leaves it), else the error: then the
  // emergency path failed the claim with its fixed text or left it, with the
  // run's outcome, to the worker's maintenance as clean-up pending.
  std::optional<TavrinError> after_executed(const std::optional<TavrinError>& failure);

  // A claim handed out and never run goes back to ready now; any other, and
  // any in a process forked from the owner, stays. Blocks on the database.
  void give_back_if_unrun();

  // Only tests shorten the pauses between tries.
  void set_retry_sleep_for_test(RetrySleep sleep) { retry_sleep_ = sleep; }

 private:
  std::shared_ptr<context::AppContext> ctx_;
  std::shared_ptr<transitions::ExclusiveOwner> exclusive_owner_;
  entities::tavrin_claimed_executions::Model claimed_;
  entities::tavrin_jobs::Model job_;
  std::shared_ptr<const context::Runnable> runnable_;
  std::chrono::steady_clock::time_point start_instant_;
  std::optional<db::Timestamp> start_time_;
  std::optional<runtime::Notify> idle_notify_;
  RetrySleep retry_sleep_;
  const pid_t owner_pid_;  // a forked child leaves the claim to this process
  mutable std::mutex mutex_;  // tid and metric, which Python may read while the outcome is stored
  std::string tid_;
  std::optional<Metric> metric_;
};

}  // namespace tavrin::worker
