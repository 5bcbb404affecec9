// Execution::after_executed: the outcome transaction with its tries, the
// emergency path when none succeeds, and the settling of the claim.
#include <chrono>

#include "logging/log.hpp"
#include "logging/text_colour.hpp"
#include "query_builder/claimed_executions.hpp"
#include "transitions/emergency_cleanup.hpp"
#include "transitions/outcome_transaction.hpp"
#include "utils/duration_text.hpp"
#include "utils/retry.hpp"
#include "worker/execution.hpp"

namespace tavrin::worker {
namespace {

constexpr const char* kOutcomeStepTarget = "tavrin::worker";
// Counts retries after the first try. The policy makes four attempts in all, and the warning shows
// failures out of three.
constexpr int kMaxRetries = 3;

// Clamps negative durations to zero and splits the nanoseconds into seconds and remainder. For
// example, 2'250'000'000 ns gives {2, 250'000'000}.
std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  return duration_text(Duration{count / 1'000'000'000, static_cast<std::uint32_t>(count % 1'000'000'000)});
}

// Milliseconds as a double for the structured log fields. For example, 1'500'000 ns gives 1.5.
double millis(std::chrono::nanoseconds value) { return std::chrono::duration<double, std::milli>(value).count(); }

// Gathers what commit_outcome and emergency_cleanup need once, so every try and the fallback write
// the same values.
transitions::OutcomeValues outcome_values(const Execution& execution, const std::optional<TavrinError>& failure) {
  const context::Runnable& runnable = *execution.runnable();
  transitions::OutcomeValues values;
  values.job = execution.job();
  values.claimed_id = execution.claimed().id;
  values.retry = execution.outputs.retry_info;
  if (failure) values.error_text = failure->message();
  // A class without a concurrency limit counts as having a limit of one.
  values.concurrency_limit = runnable.concurrency_limit.value_or(1);
  // The Runnable holds whole seconds, which are converted to a chrono duration here.
  if (runnable.concurrency_duration) values.concurrency_duration = std::chrono::seconds(*runnable.concurrency_duration);
  return values;
}

}  // namespace

// Logs the run's result and records its Metric. It then commits the outcome with retries, falls
// back to emergency_cleanup when every try fails, and releases any exclusive slot. An error is
// returned only when neither path stored the outcome.
std::optional<TavrinError> Execution::after_executed(const std::optional<TavrinError>& failure) {
  const context::Runnable& runnable = *runnable_;
  // Measured on the steady clock from start_instant_, so the run's duration does not follow
  // wall-clock changes.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                            start_instant_);
  const double delay_ms = start_delay_ms();
  const std::int64_t job_id = claimed_.job_id;
  if (failure) {
    TAVRIN_LOG_EVENT(Error, kOutcomeStepTarget,
                     ("event", "job.completed", "status", "failed", "id", job_id, "class_name", runnable.class_name,
                      "duration_ms", millis(elapsed), "delay_ms", delay_ms),
                     "Job `{}' failed in: {}", runnable.class_name, elapsed_text(elapsed));
  } else {
    TAVRIN_LOG_EVENT(Info, kOutcomeStepTarget,
                     ("event", "job.completed", "status", "executed", "id", job_id, "class_name",
                      runnable.class_name, "duration_ms", millis(elapsed), "delay_ms", delay_ms),
                     "Job `{}' executed in: {}", runnable.class_name,
                     logging::paint(elapsed_text(elapsed), logging::AnsiColour::BrightMagenta));
  }
  {
    // metric_ is replaced under mutex_. The delay goes back from double milliseconds to
    // nanoseconds, so 2.5 ms becomes 2'500'000 ns.
    std::lock_guard lock(mutex_);
    metric_ = Metric{job_id, !failure, elapsed,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::duration<double, std::milli>(delay_ms))};
  }

  const transitions::OutcomeValues values = outcome_values(*this, failure);
  // Pauses grow with the failure count: RetryPause(200) after the first failure, then 400, then
  // 600.
  const utils::RetryPolicy<TavrinError> policy{
      .attempts = kMaxRetries + 1,
      .pause = [](int failures) { return utils::RetryPause(200 * failures); },
      .on_failure =
          [&](const TavrinError&, int failures, bool last) {
            // The final failure is not logged here; the exhausted-retries path below reports it.
            if (!last)
              TAVRIN_LOG_WARN(kOutcomeStepTarget, "Retrying after_executed transaction for job {} (attempt {}/{})", job_id,
                              failures, kMaxRetries);
          },
      .sleep = retry_sleep_,
  };
  // Starts at -1 so the first try sees 0 and skips the existence check.
  int retries = -1;
  std::optional<TavrinError> last_error;
  try {
    utils::retry(policy, [&] {
      ++retries;
      db::PooledConnection conn;
      try {
        conn = ctx_->acquire();
      } catch (const TavrinError& error) {
        // No connection is a failed try too: the claim must not stay behind.
        TAVRIN_LOG_WARN(kOutcomeStepTarget, "Failed to re-acquire connection: {}", error.message());
        throw;
      }
      // On a retry, a missing claim row counts as already settled, so the try returns as a success
      // without committing again. If the lookup itself fails, the commit runs anyway.
      if (retries > 0) {
        try {
          // Gone: an earlier try committed after all, or someone else resolved the claim.
          if (!query_builder::claimed_executions::find_by_id(*conn, ctx_->table_config, claimed_.id)) return;
        } catch (const db::DbError& error) {
          TAVRIN_LOG_WARN(kOutcomeStepTarget,
                          "Could not verify claimed_execution {} before retry {}: {}; re-running cleanup transaction",
                          claimed_.id, retries, error.what());
        }
      }
      // Any TavrinError thrown here, or from acquire above, fails the try and lets the policy
      // pause and try again.
      transitions::commit_outcome(*ctx_, *conn, values);
    });
  } catch (const TavrinError& error) {
    // Only the last error is kept; it feeds both the final log and the returned error.
    last_error = error;
  }
  bool stored = !last_error;

  if (stored) {
    // The ledger entry is removed only once the outcome transaction has committed.
    ctx_->ledger_remove(claimed_.id);
  } else {
    TAVRIN_LOG_ERROR(kOutcomeStepTarget,
                     "All {} retries exhausted for job {} cleanup, performing emergency release of "
                     "claimed_execution {}",
                     kMaxRetries, job_id, claimed_.id);
    // From here, stored reflects whether the emergency path succeeded instead.
    stored = transitions::emergency_cleanup(*ctx_, values);
  }
  // Runs on both the stored and the unstored path, so the exclusive slot is released even when the
  // outcome could not be written.
  if (runnable.exclusive) exclusive_owner_->release(claimed_.id);

  // Unlike elapsed, this also covers the outcome transaction, its retries and any emergency
  // cleanup.
  const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                          start_instant_);
  if (!stored) {
    // last_error is always set here, because stored stays false only when every try threw and the
    // emergency path also failed.
    TAVRIN_LOG_ERROR(kOutcomeStepTarget, "Job processing failed in {}: {}", elapsed_text(total), last_error->debug_string());
  } else if (failure) {
    TAVRIN_LOG_ERROR(kOutcomeStepTarget, "Job `{}' processed in: {}", runnable.class_name, elapsed_text(total));
  } else {
    TAVRIN_LOG_DEBUG(kOutcomeStepTarget, "Job `{}' processed in: {}", runnable.class_name, elapsed_text(total));
  }
  // Wakes one waiter after the claim has been handled, when an idle notifier was given.
  if (idle_notify_) {
    TAVRIN_LOG_TRACE(kOutcomeStepTarget, "Execution: notifying idle");
    idle_notify_->notify_one();
  }
  if (stored) return std::nullopt;
  // Wraps the last try's message as a transaction error for the caller.
  return TavrinError::transaction(fmt::format("Database error during job processing: {}", last_error->message()));
}

}  // namespace tavrin::worker
