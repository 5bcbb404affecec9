// The dashboard served on a socket of its own: its connections run on the
// executor it was bound with, its serving task ends when the context's
// shutdown or force-quit token stops it.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "context/app_context.hpp"
#include "http/server.hpp"

namespace tavrin::control_plane::ext {

// Builds the control plane and its router and binds `address` on `executor`.
// Throws http::BindError when the address cannot be resolved or bound.
boost::asio::awaitable<std::shared_ptr<http::Server>> bind_control_plane(std::shared_ptr<const context::AppContext> ctx,
                                                                        boost::asio::any_io_executor executor,
                                                                        std::string address);

// Serves on the bound `server` until stopped: after the shutdown token it
// serves 1 s more, after the force-quit token it stops at once; then open
// requests finish.
boost::asio::awaitable<void> serve_control_plane(std::shared_ptr<const context::AppContext> ctx,
                                                 std::shared_ptr<http::Server> server);

}  // namespace tavrin::control_plane::ext
