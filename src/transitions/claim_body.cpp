#include "transitions/claim_body.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>

#include "error/debug_text.hpp"
#include "logging/log.hpp"
#include "query_builder/claimed_executions.hpp"
#include "query_builder/pauses.hpp"
#include "query_builder/ready_executions.hpp"
#include "transitions/admission_gate.hpp"

namespace tavrin::transitions {
namespace {

namespace ready = query_builder::ready_executions;

// The worker's log target: where these messages were always filtered.
constexpr const char* kClaimBodyTarget = "tavrin::worker";

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += debug_quoted(names[i]);
  }
  return out + "]";
}

class ClaimRun {
 public:
  ClaimRun(const context::AppContext& ctx, db::Connection& conn, std::optional<std::int64_t> process_id,
           std::uint64_t limit, db::Timestamp now, ClaimBuckets& buckets)
      : ctx_(ctx),
        conn_(conn),
        process_id_(process_id),
        remaining_(limit),
        now_(now),
        buckets_(buckets),
        gate_(ctx, conn, now, buckets) {}

  std::vector<ClaimedJob> run() {
    paused_ = query_builder::pauses::find_all_queue_names(conn_, ctx_.table_config);
    if (!paused_.empty()) TAVRIN_LOG_DEBUG(kClaimBodyTarget, "Paused queues: {}", debug_list(paused_));
    const auto patterns = ctx_.worker_queues ? ctx_.worker_queues->ordered_patterns()
                                             : std::vector<config::QueuePattern>{{false, "*"}};
    for (const auto& pattern : patterns) {
      if (done()) break;
      std::vector<std::string> full;
      if (pattern.is_prefix) {
        walk_prefix(pattern.text, full);
      } else if (pattern.text == "*") {
        walk_all(full);
      } else if (!contains(paused_, pattern.text)) {
        queue_loop(pattern.text, full);
      }
    }
    return std::move(result_);
  }

 private:
  void walk_prefix(const std::string& prefix, std::vector<std::string>& full) {
    for (const auto& name : ready::find_matching_queue_names(conn_, ctx_.table_config, prefix)) {
      if (done()) return;
      if (!contains(paused_, name)) queue_loop(name, full);
    }
  }

  void walk_all(std::vector<std::string>& full) {
    if (paused_.empty()) {
      // One statement orders the ready rows of every queue together.
      queue_loop(std::nullopt, full);
      if (done() || full.empty()) return;
    }
    std::vector<std::string> active;
    for (auto& name : ready::find_all_queue_names(conn_, ctx_.table_config)) {
      if (!contains(paused_, name) && !contains(full, name)) active.push_back(std::move(name));
    }
    if (ctx_.settings.experimental_global_priority) {
      list_loop(std::move(active));
      return;
    }
    for (const auto& name : active) {
      if (done()) return;
      queue_loop(name, full);
    }
  }

  // Passes over one queue (or all) until it runs dry, a queue is found full
  // (its refused rows would come back) or nothing more may be claimed.
  void queue_loop(const std::optional<std::string>& queue, std::vector<std::string>& full) {
    if (!gate_.any() && ready::can_take_in_one_statement(conn_.backend())) {
      // With no gate every fetched row is admitted: one pass takes them all.
      take_all(queue);
      return;
    }
    while (true) {
      const auto rows = ready::find_many_for_update(conn_, ctx_.table_config, queue, fetch_limit(),
                                                    ctx_.settings.use_skip_locked);
      if (rows.empty()) return;
      const bool short_pass = rows.size() < remaining_;
      const auto pass = admit(
          rows, [&](const std::string& name) { return contains(full, name); },
          [&](const std::string& name) { full.push_back(name); });
      claim(pass.admitted);
      if (short_pass || pass.met_full || done()) return;
    }
  }

  // Global priority order over several queues in one statement per pass.
  void list_loop(std::vector<std::string> active) {
    while (!done() && !active.empty()) {
      const auto rows = ready::find_many_in_queues_for_update(conn_, ctx_.table_config, active, fetch_limit(),
                                                              ctx_.settings.use_skip_locked);
      if (rows.empty()) return;
      const bool short_pass = rows.size() < remaining_;
      const auto pass = admit(
          rows, [&](const std::string& name) { return !contains(active, name); },
          [&](const std::string& name) { std::erase(active, name); });
      claim(pass.admitted);
      if (short_pass || !pass.refused) return;
    }
  }

  struct Pass {
    std::vector<const ReadyModel*> admitted;
    bool met_full = false;  // a row of a full queue was passed over or refused
    bool refused = false;   // a row was refused (full queue), throttled or left for its bucket
  };

  // Nothing more may be claimed, or a job waits for its bucket: the rows this
  // transaction locked would only come back.
  bool done() const { return remaining_ == 0 || buckets_.wanting(); }

  // The gate for one pass's rows, in order. Rows of a `closed` queue (found
  // full before) are passed over without a statement; `on_full` records a
  // queue found full now.
  template <typename Closed, typename OnFull>
  Pass admit(const std::vector<ReadyModel>& rows, Closed&& closed, OnFull&& on_full) {
    Pass pass;
    if (!gate_.any()) {
      for (const auto& row : rows) pass.admitted.push_back(&row);
      return pass;
    }
    std::vector<const ReadyModel*> candidates;
    for (const auto& row : rows) {
      if (closed(row.queue_name)) {
        pass.met_full = true;
      } else {
        candidates.push_back(&row);
      }
    }
    gate_.prepare(candidates);
    for (const ReadyModel* row : candidates) {
      if (closed(row->queue_name)) {
        pass.met_full = true;
        continue;
      }
      switch (gate_.gate(*row)) {
        case GateDecision::Admit:
          pass.admitted.push_back(row);
          break;
        case GateDecision::QueueFull:
          on_full(row->queue_name);
          pass.met_full = pass.refused = true;
          break;
        case GateDecision::Throttled:
        case GateDecision::Deferred:
          pass.refused = true;
          break;
      }
    }
    return pass;
  }

  std::int64_t fetch_limit() const {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(remaining_, INT64_MAX));
  }

  void take_all(const std::optional<std::string>& queue) {
    auto taken = ready::take_into_claimed(conn_, ctx_.table_config, queue, fetch_limit(),
                                          ctx_.settings.use_skip_locked, process_id_, now_);
    remaining_ -= std::min<std::uint64_t>(remaining_, taken.size());
    for (auto& row : taken) result_.push_back(ClaimedJob{std::move(row.claim), std::move(row.job)});
  }

  void claim(const std::vector<const ReadyModel*>& admitted) {
    if (admitted.empty()) return;
    std::vector<query_builder::claimed_executions::ClaimEntry> entries;
    std::vector<std::int64_t> ready_ids;
    std::unordered_map<std::int64_t, std::size_t> position;  // by job id
    entries.reserve(admitted.size());
    ready_ids.reserve(admitted.size());
    for (const ReadyModel* row : admitted) {
      position.emplace(row->job_id, entries.size());
      entries.push_back({row->job_id, process_id_, now_});
      ready_ids.push_back(row->id);
    }
    auto claimed = query_builder::claimed_executions::insert_all_returning(conn_, ctx_.table_config, entries);
    ready::delete_by_ids(conn_, ctx_.table_config, ready_ids);
    // Back into candidate order: the backends return inserted rows in their own.
    const auto rank = [&](const ClaimedModel& row) {
      const auto found = position.find(row.job_id);
      return found == position.end() ? entries.size() : found->second;
    };
    std::stable_sort(claimed.begin(), claimed.end(),
                     [&](const ClaimedModel& a, const ClaimedModel& b) { return rank(a) < rank(b); });
    remaining_ -= std::min<std::uint64_t>(remaining_, admitted.size());
    for (auto& row : claimed) result_.push_back(ClaimedJob{std::move(row), std::nullopt});
  }

  const context::AppContext& ctx_;
  db::Connection& conn_;
  const std::optional<std::int64_t> process_id_;
  std::uint64_t remaining_;
  const db::Timestamp now_;
  const ClaimBuckets& buckets_;
  AdmissionGate gate_;
  std::vector<std::string> paused_;
  std::vector<ClaimedJob> result_;
};

}  // namespace

std::vector<ClaimedJob> claim_ready_executions(const context::AppContext& ctx, db::Connection& conn,
                                               std::optional<std::int64_t> process_id, std::uint64_t limit,
                                               db::Timestamp now, ClaimBuckets& buckets) {
  return ClaimRun(ctx, conn, process_id, limit, now, buckets).run();
}

}  // namespace tavrin::transitions
