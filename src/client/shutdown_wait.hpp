// The wait of a graceful shutdown: the client's tasks get one shared deadline
// to end after the shutdown token was cancelled.
#pragma once

#include <chrono>

#include "runtime/cancellation_token.hpp"
#include "client/task_list.hpp"

namespace tavrin::client {

// Takes every handle out of `tasks` and joins them in order until `timeout`
// from now. A task that failed is logged and the wait goes on; at the deadline
// `force_quit` is cancelled and the tasks still running are left alone.
// Blocks its caller: call without the interpreter lock, off the runtime.
void wait_for_tasks(TaskList& tasks, const runtime::CancellationToken& force_quit, std::chrono::nanoseconds timeout);

}  // namespace tavrin::client
