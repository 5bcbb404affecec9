// The loop every role runs: a table of named steps, each started by a ticker
// or by a wake-up source, served from one coroutine until the shutdown token.
//
//   RoleLoop loop("Dispatcher", clock, ctx.shutdown_token);
//   loop.every("heartbeat_once", heartbeat_interval, [&] { heartbeat_once(); });
//   loop.every("promote_once", polling_interval, [&] { promote_once(); });
//   co_await loop.run();
//
// Each turn runs the first entry of the table that is due, in table order, and
// looks at the shutdown token again before the next turn; it waits only when
// nothing is due. A ticker's first tick is due at once; ticks missed while a
// step ran merge into one. A step that throws is logged (ERROR, with the
// error) and the loop goes on at the next tick; a step that must end the role
// logs its reason, cancels the shutdown token or calls finish().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"
#include "runtime/ticker.hpp"

namespace tavrin::runtime {

class RoleLoop {
 public:
  using Step = std::function<boost::asio::awaitable<void>()>;
  using PlainStep = std::function<void()>;
  // Says whether its entry has work now, taking what it reports.
  using Ready = std::function<bool()>;
  // Completes when its entry may have work; consumes nothing Ready needs.
  using Wake = std::function<boost::asio::awaitable<void>()>;

  // `role` names the role in the line that logs a failed step.
  RoleLoop(std::string role, std::shared_ptr<Clock> clock, CancellationToken shutdown);

  // `step` at every tick of `period` (positive).
  void every(std::string name, Clock::duration period, PlainStep step);
  void every_async(std::string name, Clock::duration period, Step step);
  // `step` whenever `ready` says so; `wake` ends the loop's wait for it.
  void when(std::string name, Ready ready, Wake wake, PlainStep step);

  // Ends run() after the step that calls it.
  void finish() { finished_ = true; }

  // Serves the table until the shutdown token is cancelled or finish() is called.
  boost::asio::awaitable<void> run();

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<Ticker> ticker;  // none: a wake-up entry
    Ready ready;
    Wake wake;
    Step step;
  };
  bool take_due(Entry& entry);
  boost::asio::awaitable<void> run_step(Entry& entry);
  boost::asio::awaitable<void> wait_for_work();

  std::string role_;
  std::shared_ptr<Clock> clock_;
  CancellationToken shutdown_;
  std::vector<Entry> entries_;
  bool finished_ = false;
};

}  // namespace tavrin::runtime
