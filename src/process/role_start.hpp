// Starting a role while its database may be away. Every role (worker,
// dispatcher, scheduler) starts this way: the start is tried at once and,
// while it fails, again after 1 s, 2 s, 4 s, ... at most a heartbeat interval
// apart, until it succeeds or the shutdown comes. A role started while the
// server is down so shows up in the processes table seconds after it is back.
//
//   RoleStart start("Dispatcher", heartbeat_interval);
//   if (!co_await start.until_started(clock, shutdown, [&] { return start.attempt(register_row); })) co_return;
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"

namespace tavrin::process {

class RoleStart {
 public:
  using duration = runtime::Clock::duration;
  static constexpr duration kFirstWait = std::chrono::seconds(1);

  // `role` names the role in the failure line; the waits stop growing at `longest_wait`.
  RoleStart(std::string role, duration longest_wait) : role_(std::move(role)), longest_wait_(longest_wait) {}

  // One attempt: true when `start` returned. False when it threw, after the
  // ERROR line "{role} start failed, retrying in {:.1f} s: {error}" (target
  // tavrin::process), which names the wait before the next attempt.
  bool attempt(const std::function<void()>& start);

  // Calls `start_once` until it returns true, waiting wait_after() between
  // failures; false when the shutdown ended a wait. The first call is made
  // even when the shutdown came already, so a role closed at once still
  // passes through its start (and so its stop).
  boost::asio::awaitable<bool> until_started(runtime::Clock& clock, runtime::CancellationToken shutdown,
                                             std::function<bool()> start_once);

  // The wait after the `failures`-th failed attempt in a row (from 1).
  duration wait_after(std::uint32_t failures) const;

 private:
  std::string role_;
  duration longest_wait_;
  std::atomic<std::uint32_t> failures_{0};  // in a row; a role started twice has two loops attempting
};

}  // namespace tavrin::process
