// The dashboard served on a socket of its own, as a task on the client's
// runtime that ends when the context's shutdown or force-quit token stops it.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "context/app_context.hpp"

namespace tavrin::control_plane::ext {

// Builds the control plane and its router, binds `address` and serves on
// `executor` until stopped; a bind failure is logged and ends the task
// normally. After the shutdown token it serves 1 s more, after the force-quit
// token it stops at once; then open requests finish.
boost::asio::awaitable<void> serve_control_plane(std::shared_ptr<const context::AppContext> ctx,
                                                 boost::asio::any_io_executor executor, std::string address);

}  // namespace tavrin::control_plane::ext
