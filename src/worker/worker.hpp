// The worker role of a client: claims ready jobs, hands them to the Python
// worker threads through a bounded dispatch channel, keeps its process row
// alive and gives back or recovers every claim it cannot run. Built around the
// client's shared context; its loop is started by the client's spawn methods.
//
// Its loop (worker_loop.cpp) is one coroutine whose branches never overlap;
// every branch is a named step that a test calls alone. Database steps are
// plain blocking calls: they run on the loop's runtime thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.hpp"
#include "entities/tavrin_claimed_executions.hpp"
#include "notify/payload_receiver.hpp"
#include "process/process_row.hpp"
#include "process/role_start.hpp"
#include <boost/asio/awaitable.hpp>

#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_handle.hpp"
#include "transitions/exclusive_owner.hpp"
#include "worker/claim.hpp"
#include "worker/execution.hpp"
#include "worker/handler_list.hpp"
#include "worker/loop_config.hpp"
#include "worker/memory_recycle.hpp"
#include "worker/memory_watch.hpp"

namespace tavrin::worker {

using ClaimedRow = entities::tavrin_claimed_executions::Model;

// The claimed jobs on their way to the Python worker threads.
using DispatchChannel = runtime::Channel<std::shared_ptr<Execution>>;

class Worker : public std::enable_shared_from_this<Worker> {
 public:
  // The channel holds worker_threads executions. Throws TavrinError (Config)
  // when worker_threads is 0.
  // The loop's config is taken from the settings now (TavrinError Config when
  // a value is unusable).
  explicit Worker(std::shared_ptr<context::AppContext> ctx,
                  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SteadyClock>());

  const std::shared_ptr<context::AppContext>& context() const { return ctx_; }
  const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }

  // The application's handlers run when the worker loop starts and stops.
  HandlerList& start_handlers() { return start_handlers_; }
  HandlerList& stop_handlers() { return stop_handlers_; }

  DispatchChannel& dispatch() const { return *dispatch_; }
  // Shared with the worker's executions, which give the slot up as they end.
  const std::shared_ptr<transitions::ExclusiveOwner>& exclusive_owner() const { return exclusive_owner_; }
  // True for exactly the duration of a claim pass: the claims it takes are
  // not in the ledger yet.
  bool claim_in_progress() const { return claim_in_progress_.load(); }
  void set_claim_in_progress_for_test(bool value) { claim_in_progress_.store(value); }
  MemoryRecycle& memory_recycle() { return memory_recycle_; }
  const MemoryRecycle& memory_recycle() const { return memory_recycle_; }
  // Woken by every finished execution and by an idle Python thread.
  const runtime::Notify& idle_notify() const { return idle_notify_; }

  // Runs the main loop on `runtime`; the handle ends with it. A loop that
  // ends with an error (its drain failed) logs ERROR and cancels the shutdown
  // token: a dead worker never goes unnoticed.
  runtime::TaskHandle start(runtime::Runtime& runtime);
  // True once start() was called: a loop will feed the dispatch channel.
  bool loop_started() const { return loop_started_.load(); }
  // Starts (a failed start is logged and tried again with backoff until the
  // shutdown), starts listening and the start handlers, then serves its timers
  // and wake-ups until the graceful shutdown has drained. The heartbeat and
  // the clean-up of finished jobs run as tasks of their own beside it, so no
  // step of the loop can delay them. Throws TavrinError.
  boost::asio::awaitable<void> run_main_loop(runtime::Runtime& runtime);

  const LoopConfig& config() const { return config_; }

  // ---- the loop's steps, each callable alone

  // Registers the process row and sweeps orphaned claims; false (logged) when
  // the row could not be registered.
  bool start_once();
  // start_once() until it succeeds, with the backoff every role starts with
  // (process/role_start.hpp); false when the shutdown ended a wait.
  boost::asio::awaitable<bool> start_with_backoff();
  // Shows the quiet state in a heartbeat.
  void quiet_once();

  // A notification payload: a claim pass when it names one of the worker's
  // queues, after taking the payloads that wait behind it.
  void handle_notification(const std::string& payload, notify::PayloadChannel& channel);
  // A claim pass because a worker thread became free.
  void claim_when_idle();
  // One claim-and-dispatch pass; `source` is "POLLING", "NOTIFY" or "IDLE".
  // Never throws: every failure is logged and no claim is dropped.
  void process_available_jobs(std::string_view source);
  // The processes row: registered at start, refreshed by each heartbeat
  // (registered again, and used from then on, when it vanished in a
  // standalone process), deleted by the drain.
  process::ProcessModel register_process();
  // A new processes row whatever row the worker has, now standing for it (the
  // earlier one stays until deregistered or pruned); no heartbeat starts.
  process::ProcessModel register_new_process();
  // Throws TavrinError; a vanished row is no error.
  void heartbeat_once();
  // After it no heartbeat registers the row again. Throws TavrinError.
  void deregister_process();
  // Logs a failure with `failure` ("Failed to flush heartbeat: {}" and the like).
  void heartbeat_logged(std::string_view failure);
  // Fails the claims that belong to no processes row; returns how many.
  std::uint64_t fail_orphaned_executions();
  // Prunes the processes whose heartbeat is older than the alive threshold
  // (never this one) and fails their claims; returns how many it pruned.
  // Throws TavrinError when the stale rows cannot be listed.
  std::uint64_t prune_dead_processes();
  // Prunes dead processes, gives back what the dispatch-retry stash holds and
  // settles claims whose clean-up failed. Never throws.
  void maintenance_once();
  // Gives back the stashed claims; puts back those that still fail.
  void reconcile_dispatch_retry();
  // Appends the claimed row `claimed_id` to the stash. Throws TavrinError
  // (Runtime "claimed execution {} not found", or a database error).
  void add_dispatch_retry_for_test(std::int64_t claimed_id);
  // For a claim whose job row is gone, or whose class is not registered here.
  // The ledger entry goes once the row is removed; a removal that fails is
  // kept (ledger CleanupPending) and tried again on each maintenance tick.
  void delete_claimed_by_id(std::int64_t claimed_id);
  void fail_claimed_by_id(std::int64_t claimed_id, std::int64_t job_id, const std::string& error);
  void settle_unsettled_once();
  // Stores the outcomes whose storing failed, as their runs left them; false
  // at the first that still fails (the server does not answer yet).
  bool store_pending_outcomes();
  // Gives back to ready the claimed rows of `process` that the ledger does not
  // hold (a claim committed while its session was lost, an execution dropped
  // unrun). False, after a WARN, when the rows cannot be read.
  bool give_back_unheld_claims(std::string_view source, std::int64_t process);
  // Claims given back to ready; those that could not be are stashed.
  void give_back(std::vector<ClaimedRow> rows);
  // True when the recorded supervisor is gone; then the shutdown token is cancelled.
  bool parent_check_once();
  // One tick of the memory check; may end the process with status 75.
  boost::asio::awaitable<void> memory_once(const MemoryConfig& config, MemoryWatch& watch);
  // Whether a requested memory recycle may end the worker now.
  bool memory_recycle_may_exit(const MemoryConfig& config);
  // Stop handlers, a wait of at most `budget` for the running jobs, the
  // unstarted claims back to ready, the process row deleted. Throws TavrinError.
  boost::asio::awaitable<void> shutdown_worker_process(LoopDuration budget);

  // The next claimed job for a Python worker thread, marked InFlight. An
  // exclusive job comes back only once every other claim of the process has
  // run; no other job leaves the channel meanwhile. Throws TavrinError
  // (Runtime): "shutting down", "No job found" (channel closed) or "shutting
  // down during exclusive wait" (the claim is then Dispatched again, so the
  // shutdown drain gives it back to ready). Cancelling `abandon` ends the wait
  // for the other picks and for the channel as shutdown does, whatever the
  // other picks wait for; an exclusive job waiting for its siblings then comes
  // back at once, for the caller to give back.
  boost::asio::awaitable<std::shared_ptr<Execution>> pick_job(runtime::CancellationToken abandon = {});

  // The id of the worker's processes row once registered; a new one after
  // the row vanished and was registered again.
  std::optional<std::int64_t> process_id() const { return process_.id(); }

  // The dispatch-retry stash: claims that could neither be handed over nor
  // given back. They keep their Dispatched ledger entry until a release succeeds.
  void stash_dispatch_retry(std::vector<ClaimedRow> rows);
  // Takes the whole stash, leaving it empty.
  std::vector<ClaimedRow> take_dispatch_retry();
  // Puts rows back at the end, without the stashing log line.
  void restash_dispatch_retry(std::vector<ClaimedRow> rows);
  std::vector<ClaimedRow> dispatch_retry_snapshot() const;

 private:
  // A claim to delete (no failure) or to fail with `failure`.
  struct Unsettled {
    ClaimedRow claim;
    std::optional<std::string> failure;
  };
  bool settle(const Unsettled& claim);
  void keep_unsettled(const Unsettled& claim);
  void dispatch_claims(std::vector<ClaimedJob> claimed);
  static boost::asio::awaitable<void> run_heartbeat_loop(std::shared_ptr<Worker> self);

  std::shared_ptr<context::AppContext> ctx_;
  std::shared_ptr<runtime::Clock> clock_;
  const LoopConfig config_;
  HandlerList start_handlers_;
  HandlerList stop_handlers_;
  std::shared_ptr<DispatchChannel> dispatch_;
  std::shared_ptr<transitions::ExclusiveOwner> exclusive_owner_ = std::make_shared<transitions::ExclusiveOwner>();
  std::atomic<bool> claim_in_progress_{false};
  std::atomic<bool> loop_started_{false};
  MemoryRecycle memory_recycle_{clock_};
  runtime::AsyncMutex receive_lock_;
  runtime::Notify idle_notify_;
  process::ProcessRow process_{process::ProcessInfo::worker()};
  std::string tid_ = "0";  // the loop's thread as Python names it, for the claim spans
  process::RoleStart start_{"Worker", config_.heartbeat_interval};
  // Set once the quiet state was shown in a heartbeat (the quiet branch or a memory recycle).
  bool quiet_handled_ = false;
  mutable std::mutex stash_mutex_;
  std::vector<ClaimedRow> dispatch_retry_;
  std::vector<Unsettled> unsettled_;
};

}  // namespace tavrin::worker
