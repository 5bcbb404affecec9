/*
 * Serves the dashboard either through a server of the client's own or one bridged request at a
 * time. start_control_plane() drives the bind to completion on the calling thread, with the jobs'
 * runtime running it and the dashboard_io executor owning the sockets, and only then spawns a
 * supervising task on the jobs' runtime. handle_control_plane_request() passes each request to the
 * router slot kept on the client.
 */
#include "client/dashboard.hpp"

#include <exception>

#include "client/role_start.hpp"
#include "control_plane/ext.hpp"
#include "logging/log.hpp"
#include "runtime/block_on.hpp"

namespace tavrin::client {

namespace {

constexpr const char* kSupervisingTarget = "tavrin::types";

boost::asio::awaitable<void> supervise_control_plane(std::shared_ptr<const context::AppContext> ctx,
                                                     std::shared_ptr<http::Server> server) {
  // Any std::exception from serving is caught and logged at ERROR, so the supervising task does
  // not end by failing with it.
  try {
    co_await control_plane::ext::serve_control_plane(std::move(ctx), std::move(server));
    TAVRIN_LOG_DEBUG(kSupervisingTarget, "Control plane server task completed");
  } catch (const std::exception& error) {
    TAVRIN_LOG_ERROR(kSupervisingTarget, "Control plane server task failed: {}", error.what());
  }
}

}  // namespace

void start_control_plane(Client& client, std::string address) {
  ensure_runtime_open(client);
  const std::shared_ptr<runtime::Runtime> sockets = client.dashboard_io();
  const ClientParts parts = client.parts();
  std::shared_ptr<http::Server> server = runtime::block_on(
      *parts.runtime, control_plane::ext::bind_control_plane(parts.ctx, sockets->executor(), std::move(address)));
  client.tasks().add(parts.runtime->spawn(supervise_control_plane(parts.ctx, std::move(server))));
}

control_plane::BridgeResponse handle_control_plane_request(Client& client, control_plane::BridgeRequest request) {
  return control_plane::handle_request(client.dashboard_router_slot(), client.context(), std::move(request));
}

}  // namespace tavrin::client
