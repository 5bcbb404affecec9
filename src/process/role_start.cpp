/*
 * Retries a role's start with doubling waits. attempt() makes one try, counts failures in a row in
 * failures_ and resets the count on success; until_started() repeats the caller's attempt,
 * sleeping wait_after(failures_) between tries.
 */
#include "process/role_start.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "error/error.hpp"
#include "logging/log.hpp"

namespace tavrin::process {

using namespace boost::asio::experimental::awaitable_operators;

bool RoleStart::attempt(const std::function<void()>& start) {
  try {
    start();
  } catch (const std::exception& e) {
    // The count is incremented first, so the logged wait is the one until_started() sleeps next.
    // After the third failure in a row, 1 s doubled twice gives 4 s.
    const auto wait = std::chrono::duration<double>(wait_after(++failures_));
    TAVRIN_LOG_ERROR("tavrin::process", "{} start failed, retrying in {:.1f} s: {}", role_, wait.count(),
                     error_text(e));
    return false;
  }
  failures_ = 0;
  return true;
}

boost::asio::awaitable<bool> RoleStart::until_started(runtime::Clock& clock, runtime::CancellationToken shutdown,
                                                      std::function<bool()> start_once) {
  for (;;) {
    if (start_once()) co_return true;
    // The wait ends on whichever comes first, the sleep or the shutdown.
    co_await (clock.sleep_for(wait_after(failures_)) || shutdown.wait());
    if (shutdown.is_cancelled()) co_return false;
  }
}

RoleStart::duration RoleStart::wait_after(std::uint32_t failures) const {
  duration wait = std::min(kFirstWait, longest_wait_);
  // The wait doubles failures−1 times but stops at the cap. With a 5 s cap, failure 4 gives 1, 2,
  // 4, 8 s, and min(8, 5) leaves 5 s; a count of 0 or 1 gives 1 s.
  for (std::uint32_t n = 1; n < failures && wait < longest_wait_; ++n) wait *= 2;
  return std::min(wait, longest_wait_);
}

}  // namespace tavrin::process
