// The admission checks between a ready execution and its claim: the queue's
// concurrency slot first, then the class's rate limit. One gate serves one
// claim transaction; it fixes which checks are on when it is made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "context/app_context.hpp"
#include "db/connection.hpp"
#include "db/value.hpp"
#include "entities/tavrin_jobs.hpp"
#include "entities/tavrin_ready_executions.hpp"
#include "transitions/claim_buckets.hpp"

namespace tavrin::transitions {

using ReadyModel = entities::tavrin_ready_executions::Model;

enum class GateDecision {
  Admit,
  QueueFull,  // no free slot in its queue; nothing was written for it
  Throttled,  // its rate window is full; it has left the ready executions already
  // It or a candidate before it waits for its rate-limit bucket from the
  // claimer (claim order is kept); nothing was written for it.
  Deferred,
};

class AdmissionGate {
 public:
  // The queue check is on when any queue has a limit, the rate check when any
  // class is rate-limited (read once, here); with both off no gate statement runs.
  // The buckets of rate-limited jobs come from `buckets`; prepare() notes
  // there the jobs it finds without one.
  AdmissionGate(const context::AppContext& ctx, db::Connection& conn, db::Timestamp now, ClaimBuckets& buckets);

  bool queue_gate() const { return queue_gate_; }
  bool rate_gate() const { return !rate_limits_.empty(); }
  bool any() const { return queue_gate() || rate_gate(); }

  // Before a pass's candidates go through the checks, in the order they
  // will: takes the slots they may need with one pair of statements per
  // limited queue and loads their jobs rows with one statement.
  void prepare(std::span<const ReadyModel* const> candidates);

  // A slot taken by prepare() for the queue, else one taken now.
  bool try_acquire_queue_slot(std::string_view queue_name);
  void release_queue_slot(std::string_view queue_name);

  // The rate check of a prepared candidate whose bucket is known: false when
  // it may be claimed; true when it was throttled and its job rescheduled or
  // discarded (or its ready row was no longer this transaction's to move).
  bool throttled(const ReadyModel& candidate);

  // Both checks for one candidate; the slot of a candidate not admitted is given back.
  GateDecision gate(const ReadyModel& candidate);

 private:
  struct Prepared {
    entities::tavrin_jobs::Model job;
    const std::string* bucket = nullptr;  // rate-limited classes only; none while unknown
  };

  std::int64_t server_now();
  bool bucket_unknown(const ReadyModel& candidate) const;
  void take_throttled_job_away(const ReadyModel& candidate, const Prepared& prepared,
                               const context::RateLimitConfig& limit, db::Timestamp retry_at);

  const context::AppContext& ctx_;
  db::Connection& conn_;
  const db::Timestamp now_;
  const bool queue_gate_;
  const std::map<std::string, context::RateLimitConfig, std::less<>> rate_limits_;
  ClaimBuckets& buckets_;
  void take_pass_slots(std::span<const ReadyModel* const> candidates);
  void prepare_rate_checks(std::span<const ReadyModel* const> candidates);

  std::unordered_map<std::int64_t, Prepared> prepared_;  // by job id
  std::map<std::string, std::int64_t, std::less<>> pass_slots_;  // limited queue -> slots taken, not yet used
  std::optional<std::int64_t> server_now_;
  bool deferring_ = false;
};

}  // namespace tavrin::transitions
