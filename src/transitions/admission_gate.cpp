/*
 * Decides, for each ready candidate of one claim transaction, whether it is admitted. prepare()
 * runs first on a pass's candidates: it takes slots ahead for each limited queue and loads the
 * candidates' jobs rows. It also registers in the shared ClaimBuckets each rate-limited job that
 * has no bucket yet. gate() then checks the candidates in order, spending a slot, deferring, or
 * consuming a rate token; a throttled job leaves the ready executions and is rescheduled or
 * finished.
 */
#include "transitions/admission_gate.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "entities/debug_value.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "query_builder/jobs.hpp"
#include "query_builder/rate_counters.hpp"
#include "query_builder/ready_executions.hpp"
#include "query_builder/scheduled_executions.hpp"
#include "semaphore/rate_token.hpp"
#include "semaphore/semaphore.hpp"
#include "transitions/queue_slots.hpp"
#include "transitions/release_next_blocked.hpp"
#include "transitions/tolerated_step.hpp"

namespace tavrin::transitions {
namespace {

// The worker's log target: where these messages were always filtered.
constexpr const char* kAdmissionGateTarget = "tavrin::worker";

// Copies the shared rate-limit map once through its read accessor, so the gate works from one
// snapshot; an empty copy turns the rate check off.
std::map<std::string, context::RateLimitConfig, std::less<>> rate_limits_of(const context::AppContext& ctx) {
  return ctx.rate_limited_classes->read([](const auto& limits) { return limits; });
}

std::string debug_form(db::Timestamp ts) {
  std::string out;
  entities::append_debug(out, ts);
  return out;
}

}  // namespace

AdmissionGate::AdmissionGate(const context::AppContext& ctx, db::Connection& conn, db::Timestamp now,
                             ClaimBuckets& buckets)
    : ctx_(ctx),
      conn_(conn),
      now_(now),
      queue_gate_(!ctx.settings.experimental_queue_concurrency.empty()),
      rate_limits_(rate_limits_of(ctx)),
      buckets_(buckets) {}

void AdmissionGate::prepare(std::span<const ReadyModel* const> candidates) {
  take_pass_slots(candidates);
  prepare_rate_checks(candidates);
}

void AdmissionGate::take_pass_slots(std::span<const ReadyModel* const> candidates) {
  // Each pass starts from an empty map, so only slots taken for this pass's candidates can be
  // spent.
  pass_slots_.clear();
  if (!queue_gate_) return;
  std::map<std::string, std::int64_t, std::less<>> wanted;
  for (const ReadyModel* candidate : candidates) {
    // Counts candidates per limited queue: three rows of queue a and one of an unlimited b give
    // wanted = {a: 3}.
    if (queue_limit(ctx_, candidate->queue_name)) ++wanted[candidate->queue_name];
  }
  // By name: concurrent claimers lock the queues' rows in one order.
  for (const auto& [queue, count] : wanted) {
    // try_acquire_queue_slot spends this stored count without a statement, and refuses the queue
    // once the count reaches zero.
    pass_slots_[queue] = take_queue_slots(ctx_, conn_, queue, *queue_limit(ctx_, queue), count, now_);
  }
}

void AdmissionGate::prepare_rate_checks(std::span<const ReadyModel* const> candidates) {
  prepared_.clear();
  // With no rate-limited class or no candidates, prepared_ stays empty, so throttled() and
  // bucket_unknown() report false for every row.
  if (!rate_gate() || candidates.empty()) return;
  std::vector<std::int64_t> job_ids;
  job_ids.reserve(candidates.size());
  for (const ReadyModel* candidate : candidates) job_ids.push_back(candidate->job_id);
  // A job id that the query does not return gets no entry and is later treated as gone.
  for (auto& job : query_builder::jobs::find_by_ids(conn_, ctx_.table_config, job_ids)) {
    const std::int64_t id = job.id;
    Prepared& entry = prepared_[id];
    entry.job = std::move(job);
    if (!rate_limits_.contains(entry.job.class_name)) continue;
    entry.bucket = buckets_.find(id);
    // A bucket the claimer already holds is reused; otherwise the job is registered as wanting
    // one, and its null bucket makes gate() defer it.
    if (entry.bucket) continue;
    try {
      buckets_.want(id, ctx_.get_runnable(entry.job.class_name), entry.job.arguments);
    } catch (const TavrinError& e) {
      // The failure is rethrown as a body failure that names the class.
      throw TavrinError::body_failure(
          fmt::format("rate-limit: get_runnable({}) failed: {}", entry.job.class_name, e.message()));
    }
  }
}

bool AdmissionGate::bucket_unknown(const ReadyModel& candidate) const {
  const auto found = prepared_.find(candidate.job_id);
  // A job that was not loaded is not unknown here; it falls through to throttled(), which admits
  // it.
  return found != prepared_.end() && rate_limits_.contains(found->second.job.class_name) && !found->second.bucket;
}

bool AdmissionGate::try_acquire_queue_slot(std::string_view queue_name) {
  const auto taken = pass_slots_.find(queue_name);
  // A queue without slots taken in prepare() falls back to a statement per call.
  if (taken == pass_slots_.end()) return transitions::try_acquire_queue_slot(ctx_, conn_, queue_name, now_);
  if (taken->second == 0) return false;
  --taken->second;
  return true;
}

void AdmissionGate::release_queue_slot(std::string_view queue_name) {
  transitions::release_queue_slot(ctx_, conn_, queue_name, now_);
}

std::int64_t AdmissionGate::server_now() {
  // One reading per claim: the windows of one transaction's candidates agree.
  if (!server_now_) server_now_ = query_builder::rate_counters::server_epoch_seconds(conn_);
  return *server_now_;
}

bool AdmissionGate::throttled(const ReadyModel& candidate) {
  const auto found = prepared_.find(candidate.job_id);
  if (found == prepared_.end()) return false;  // the job is gone
  const Prepared& prepared = found->second;
  const auto limit = rate_limits_.find(prepared.job.class_name);
  if (limit == rate_limits_.end()) return false;
  // Jobs with a null bucket are deferred by gate() before this check, so reaching here without a
  // bucket breaks that order.
  if (!prepared.bucket) throw std::logic_error("rate check of a job whose bucket is not known");
  const semaphore::RateAttempt attempt{
      .class_name = prepared.job.class_name,
      .bucket = *prepared.bucket,
      .window_secs = static_cast<std::int64_t>(limit->second.window.secs),
      .max_per_window = limit->second.max_per_window,
      .job_id = prepared.job.id,
  };
  // A returned retry time means the window is full; no value means a token was consumed and the
  // job may be claimed.
  const auto retry_at = semaphore::try_consume_rate_token(conn_, ctx_.table_config, attempt, server_now());
  if (!retry_at) return false;
  take_throttled_job_away(candidate, prepared, limit->second, *retry_at);
  return true;
}

void AdmissionGate::take_throttled_job_away(const ReadyModel& candidate, const Prepared& prepared,
                                            const context::RateLimitConfig& limit, db::Timestamp retry_at) {
  const auto& tables = ctx_.table_config;
  const auto& job = prepared.job;
  // Only the transaction that removed the ready row may move its job.
  if (query_builder::ready_executions::delete_by_id(conn_, tables, candidate.id) == 0) return;
  // Reschedule puts the job back as a scheduled execution at retry_at; any other setting finishes
  // the job.
  if (limit.on_throttle == context::RateLimitConflict::Reschedule) {
    TAVRIN_LOG_EVENT(Debug, kAdmissionGateTarget,
                     ("jid", job.active_job_id, "class", job.class_name, "user_key", *prepared.bucket, "retry_at",
                      debug_form(retry_at)),
                     "rate-limit: throttled, rescheduling");
    query_builder::scheduled_executions::insert(conn_, tables, job.id, job.queue_name, job.priority, retry_at, now_);
  } else {
    TAVRIN_LOG_EVENT(Debug, kAdmissionGateTarget, ("jid", job.active_job_id, "class", job.class_name, "user_key", *prepared.bucket),
                     "rate-limit: throttled, discarding");
    query_builder::jobs::mark_finished(conn_, tables, job.id, now_);
  }
  if (!job.concurrency_key || job.concurrency_key->empty()) return;
  const std::string& key = *job.concurrency_key;
  const ConcurrencyTerms terms = concurrency_terms(ctx_, job.class_name);
  // The next blocked job of the same key moves forward only when release_semaphore reports true.
  if (!semaphore::release_semaphore(conn_, tables, key, terms.limit, now_, terms.duration)) return;
  // The step's failure is returned here instead of thrown, and it is only logged.
  const auto failure = run_tolerated_step(conn_, "tavrin_rate_release_next", [&](db::Connection& c) {
    release_next_blocked_job(ctx_, c, key, terms.limit, now_);
  });
  if (failure) {
    TAVRIN_LOG_EVENT(Warn, kAdmissionGateTarget, ("jid", job.active_job_id, "concurrency_key", key),
                     "rate-limit: failed to release next blocked: {}", failure->what());
  }
}

GateDecision AdmissionGate::gate(const ReadyModel& candidate) {
  bool holds_slot = false;
  if (queue_gate()) {
    if (!try_acquire_queue_slot(candidate.queue_name)) return GateDecision::QueueFull;
    holds_slot = true;
  }
  GateDecision decision = GateDecision::Admit;
  // Once one candidate is deferred, deferring_ stays set, so every later candidate of this gate is
  // deferred as well and claim order is kept.
  if (rate_gate() && (deferring_ || bucket_unknown(candidate))) {
    deferring_ = true;
    decision = GateDecision::Deferred;
  } else if (rate_gate() && throttled(candidate)) {
    decision = GateDecision::Throttled;
  }
  // A throttled or deferred candidate gives back the slot it took; QueueFull returns before any
  // slot is held.
  if (holds_slot && decision != GateDecision::Admit) release_queue_slot(candidate.queue_name);
  return decision;
}

}  // namespace tavrin::transitions
