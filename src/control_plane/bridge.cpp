/*
 * Answers dashboard requests that arrive already read. A RouterSlot builds the router once, under
 * its mutex, from the first request's base path. handle_request then passes each request to
 * answer_bridge_request, which runs it through that router without a socket and copies the
 * response into a BridgeResponse. abandon_after_fork gives a forked child a fresh mutex and an
 * empty slot.
 */
#include "control_plane/bridge.hpp"

#include <stdexcept>

#include "control_plane/control_plane.hpp"
#include "http/without_socket.hpp"

namespace tavrin::control_plane {

namespace {

// Copies the status and each header pair, and moves the body rather than copying it.
BridgeResponse collected(http::Response response) {
  BridgeResponse answer{response.status, {}, std::move(response.body)};
  answer.headers.reserve(response.headers.entries().size());
  for (const auto& [name, value] : response.headers.entries()) answer.headers.emplace_back(name, value);
  return answer;
}

}  // namespace

std::shared_ptr<const http::Router> RouterSlot::get_or_build(const std::shared_ptr<const context::AppContext>& ctx,
                                                             const std::string& base_path) {
  // The lock is held across the build, so two concurrent first requests build only one router. If
  // build_router throws, router_ is never assigned and the next request tries again.
  std::lock_guard lock(*mutex_);
  if (!router_) {
    auto plane = std::make_shared<ControlPlane>(ctx);
    plane->set_base_path(base_path);
    router_ = ControlPlane::build_router(std::move(plane));
  }
  return router_;
}

void RouterSlot::reset() {
  std::lock_guard lock(*mutex_);
  router_.reset();
}

void RouterSlot::abandon_after_fork() noexcept {
  // The old mutex is released without being destroyed, because destroying a mutex another thread
  // holds is undefined.
  static_cast<void>(mutex_.release());
  mutex_ = std::make_unique<std::mutex>();
  // The heap copy keeps the parent's router reference count above zero in the child, so its
  // destructor never runs there.
  new std::shared_ptr<const http::Router>(std::move(router_));
  router_.reset();
}

BridgeResponse answer_bridge_request(const http::Router& router, BridgeRequest request) {
  // Only the path is compared, before the query is joined, so "/events?x" is answered 503 as well.
  if ((request.method == "GET" || request.method == "HEAD") && request.path == "/events") return {503, {}, {}};
  std::string target = std::move(request.path);
  // An empty query adds no "?", so the target is the path alone.
  if (!request.query_string.empty()) target += "?" + request.query_string;
  return collected(http::answer_without_socket(
      router, {std::move(request.method), std::move(target), std::move(request.headers), std::move(request.body)}));
}

BridgeResponse handle_request(RouterSlot& slot, const std::shared_ptr<const context::AppContext>& ctx,
                              BridgeRequest request) {
  std::shared_ptr<const http::Router> router;
  try {
    router = slot.get_or_build(ctx, request.base_path);
  } catch (const std::invalid_argument& error) {
    return collected(http::Response::text(400, std::string("Invalid base path: ") + error.what()));
  }
  return answer_bridge_request(*router, std::move(request));
}

}  // namespace tavrin::control_plane
