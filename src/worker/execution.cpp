/*
 * Wraps one claim for a run. The constructor records the creating process id and the Linux thread
 * id. The destructor gives back a claim that is still HandedOut and frees the exclusive slot for
 * an exclusive class. begin_run sets the timing fields that start_delay_ms reads, and mutex_
 * guards tid and metric.
 */
#include "worker/execution.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "logging/log.hpp"
#include "transitions/release_claimed.hpp"

namespace tavrin::worker {
namespace {

void sleep_before_try(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

// Uses the kernel thread id from the gettid system call, rendered as decimal text.
std::string current_thread_number() { return std::to_string(static_cast<long>(::syscall(SYS_gettid))); }

}  // namespace

Execution::Execution(std::shared_ptr<context::AppContext> ctx,
                     std::shared_ptr<transitions::ExclusiveOwner> exclusive_owner,
                     entities::tavrin_claimed_executions::Model claimed, entities::tavrin_jobs::Model job,
                     std::shared_ptr<const context::Runnable> runnable)
    : ctx_(std::move(ctx)),
      exclusive_owner_(std::move(exclusive_owner)),
      claimed_(std::move(claimed)),
      job_(std::move(job)),
      runnable_(std::move(runnable)),
      start_instant_(std::chrono::steady_clock::now()),
      retry_sleep_(&sleep_before_try),
      owner_pid_(::getpid()),
      tid_(current_thread_number()) {}

void Execution::give_back_if_unrun() {
  // A forked child never releases. A claim that has run, or was recorded as Dispatched, is not
  // HandedOut and is left alone.
  if (::getpid() != owner_pid_ || !ctx_->claim_ledger->take_if(claimed_.id, context::ClaimState::HandedOut)) return;
  TAVRIN_LOG_INFO("tavrin::worker", "Execution of job {} dropped without perform(), giving its claim back",
                  claimed_.job_id);
  // One that cannot be given back now is held by no one: the next claim pass gives it back.
  transitions::release_claimed_batch(*ctx_, *exclusive_owner_, {claimed_});
}

Execution::~Execution() {
  give_back_if_unrun();
  // This runs even after a successful run; only an exclusive class touches the slot, keyed by this
  // claim's id.
  if (runnable_->exclusive) exclusive_owner_->release(claimed_.id);
}

std::string Execution::tid() const {
  std::lock_guard lock(mutex_);
  return tid_;
}

void Execution::set_tid(std::string tid) {
  std::lock_guard lock(mutex_);
  tid_ = std::move(tid);
}

std::optional<Metric> Execution::metric() const {
  std::lock_guard lock(mutex_);
  return metric_;
}

void Execution::begin_run() {
  // The steady instant is reset here, so the run's duration excludes the time the execution waited
  // after construction.
  start_instant_ = std::chrono::steady_clock::now();
  start_time_ = db::now_utc();
}

double Execution::start_delay_ms() const {
  if (!start_time_) return 0.0;
  const db::Timestamp due = job_.scheduled_at.value_or(job_.created_at);
  // Example: due at 10:00:00.000 and started at 10:00:01.250 gives 1250 ms. A start before the due
  // time would be negative and is reported as 0.
  const auto delay = std::chrono::duration<double, std::milli>(*start_time_ - due).count();
  return delay > 0 ? delay : 0.0;
}

}  // namespace tavrin::worker
