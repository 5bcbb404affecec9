/*
 * Spawns a task that races a sleep of post_job_task_wait on the given clock against the shutdown
 * token and ends on whichever finishes first; the clock is passed in, so its sleep decides the
 * wait.
 */
#include "client/post_job.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tavrin::client {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

boost::asio::awaitable<void> wait_out(runtime::CancellationToken shutdown, std::shared_ptr<runtime::Clock> clock) {
  co_await (clock->sleep_for(post_job_task_wait) || shutdown.wait());
}

}  // namespace

runtime::TaskHandle spawn_post_job_task(runtime::Runtime& runtime, runtime::CancellationToken shutdown,
                                        std::shared_ptr<runtime::Clock> clock) {
  return runtime.spawn(wait_out(std::move(shutdown), std::move(clock)));
}

}  // namespace tavrin::client
