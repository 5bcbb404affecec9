#include "client/dashboard.hpp"

#include <exception>

#include "control_plane/ext.hpp"
#include "logging/log.hpp"

namespace tavrin::client {

namespace {

constexpr const char* kSupervisingTarget = "tavrin::types";

boost::asio::awaitable<void> supervise_control_plane(std::shared_ptr<const context::AppContext> ctx,
                                                     boost::asio::any_io_executor executor, std::string address) {
  try {
    co_await control_plane::ext::serve_control_plane(std::move(ctx), std::move(executor), std::move(address));
    TAVRIN_LOG_DEBUG(kSupervisingTarget, "Control plane server task completed");
  } catch (const std::exception& error) {
    TAVRIN_LOG_ERROR(kSupervisingTarget, "Control plane server task failed: {}", error.what());
  }
}

}  // namespace

void start_control_plane(Client& client, std::string address) {
  const ClientParts parts = client.parts();
  client.tasks().add(parts.runtime->spawn(
      supervise_control_plane(parts.ctx, parts.runtime->executor(), std::move(address))));
}

control_plane::BridgeResponse handle_control_plane_request(Client& client, control_plane::BridgeRequest request) {
  return control_plane::handle_request(client.dashboard_router_slot(), client.context(), std::move(request));
}

}  // namespace tavrin::client
