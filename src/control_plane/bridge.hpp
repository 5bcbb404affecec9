// Answering dashboard requests that a host application's web server has
// already read (an ASGI adapter), one at a time on the calling thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "context/app_context.hpp"
#include "http/router.hpp"

namespace tavrin::control_plane {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct BridgeRequest {
  std::string method;
  std::string path;          // as sent, still percent-encoded (ASGI raw_path)
  std::string query_string;  // as sent, without "?"
  HeaderPairs headers;
  std::string body;
  std::string base_path;  // read only by the request that builds the router
};

struct BridgeResponse {
  unsigned status = 200;
  HeaderPairs headers;  // names in lower case
  std::string body;
};

// The router a client's bridge serves, built on its first request with that
// request's base path and kept until reset.
class RouterSlot {
 public:
  // The router; built now when the slot is empty. Throws std::invalid_argument
  // for an invalid base path (the slot stays empty).
  std::shared_ptr<const http::Router> get_or_build(const std::shared_ptr<const context::AppContext>& ctx,
                                                   const std::string& base_path);
  void reset();
  // In a forked child: the lock may be held by a thread that does not exist
  // there, and the router belongs to the parent's context. Both are leaked.
  void abandon_after_fork() noexcept;

 private:
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::shared_ptr<const http::Router> router_;
};

// The path and query joined into the target as they are, the request run
// through the router (an unparsable target is answered 400, never replaced),
// the whole answer collected. A decoded path could not be told apart from
// one with escaped slashes ("x%2Fy" is one segment, "x/y" two). GET or HEAD /events is answered 503 with an empty body
// at once: a stream cannot be handed back whole, and the page then polls.
BridgeResponse answer_bridge_request(const http::Router& router, BridgeRequest request);

// The slot's router for the request, then the answer; an invalid base path
// is answered 400.
BridgeResponse handle_request(RouterSlot& slot, const std::shared_ptr<const context::AppContext>& ctx,
                              BridgeRequest request);

}  // namespace tavrin::control_plane
