/*
 * Runs the dashboard as its own HTTP server. bind_control_plane builds the shared ControlPlane and
 * its router from the context, then binds a server at the address with the configured
 * control-plane host names. serve_control_plane then serves on that server until the context's
 * shutdown or force-quit token stops it, logging each stop stage. The two are called in that
 * order, the second with the server the first returned.
 */
#include "control_plane/ext.hpp"

#include "control_plane/control_plane.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane::ext {

namespace {

constexpr const char* kServerTarget = "tavrin::control_plane::ext";

// Each stop event is logged at its own level, with a force quit raised to a warning.
void log_stop_event(http::StopSignal::Event event) {
  switch (event) {
    case http::StopSignal::Event::shutdown_seen:
      TAVRIN_LOG_DEBUG(kServerTarget, "Control plane received graceful shutdown signal");
      return;
    case http::StopSignal::Event::grace_over:
      TAVRIN_LOG_DEBUG(kServerTarget, "Control plane graceful shutdown completed");
      return;
    case http::StopSignal::Event::force_seen:
      TAVRIN_LOG_WARN(kServerTarget, "Control plane received force quit signal");
      return;
  }
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<http::Server>> bind_control_plane(std::shared_ptr<const context::AppContext> ctx,
                                                                        boost::asio::any_io_executor executor,
                                                                        std::string address) {
  // The host names are copied before ctx is moved into the ControlPlane on the next line.
  std::vector<std::string> served_names = ctx->settings.control_plane_hosts;
  // No base path is set on this ControlPlane, and an empty one is always valid, so build_router's
  // invalid_argument does not arise here.
  auto router = ControlPlane::build_router(std::make_shared<const ControlPlane>(std::move(ctx)));
  TAVRIN_LOG_INFO(kServerTarget, "Starting control plane on http://{}", address);
  std::shared_ptr<http::Server> server =
      co_await http::Server::bind(std::move(executor), address, std::move(router), {}, std::move(served_names));
  TAVRIN_LOG_DEBUG(kServerTarget, "Control plane successfully bound to {}", address);
  co_return server;
}

boost::asio::awaitable<void> serve_control_plane(std::shared_ptr<const context::AppContext> ctx,
                                                 std::shared_ptr<http::Server> server) {
  // Named, not built inside the co_await expression: GCC 12 destroys such a
  // temporary twice, and each token would lose a handle it never had.
  http::StopSignal signal{ctx->shutdown_token, ctx->force_quit_token, std::chrono::seconds(1), &log_stop_event};
  try {
    co_await server->serve(std::move(signal));
    TAVRIN_LOG_DEBUG(kServerTarget, "Control plane server shut down successfully");
  } catch (const boost::system::system_error& error) {
    TAVRIN_LOG_ERROR(kServerTarget, "Control plane server error during shutdown: {}", error.what());
  }
}

}  // namespace tavrin::control_plane::ext
