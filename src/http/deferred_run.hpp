// Deferred work run on an executor of its own while the calling coroutine
// waits for its answer within the work's bounds.
#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/router.hpp"

namespace tavrin::http {

// Queues `deferred.work` on `executor` and yields its answer; 503 instead when
// it has not started by `start_by` (it then never runs), or when it may be
// given up and is still running `give_up_after` past `arrived`.
boost::asio::awaitable<Response> run_deferred(Deferred deferred, boost::asio::any_io_executor executor,
                                              std::chrono::steady_clock::time_point start_by,
                                              std::chrono::steady_clock::time_point arrived);

}  // namespace tavrin::http
