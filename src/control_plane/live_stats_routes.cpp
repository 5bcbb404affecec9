// GET "/stats" (one fragment of the live counters) and GET "/events" (the
// same fragment as server-sent events, computed once per interval for every
// open stream).
#include <chrono>

#include "control_plane/control_plane.hpp"
#include "db/error.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

namespace {

constexpr auto kKeepAliveAfter = std::chrono::seconds(15);

boost::asio::awaitable<void> serve_events(std::shared_ptr<const ControlPlane> self, http::StreamWriter& out) {
  // Each stream gets its own steady clock, used only to time keep-alives; the ticks run on
  // LiveStats's own clock.
  runtime::SteadyClock clock;
  co_await stream_live_stats(self->live_stats(), out, self->ctx().shutdown_token, clock, kKeepAliveAfter);
}

}  // namespace

std::optional<std::string> ControlPlane::live_stats_fragment() const {
  PageResult page;
  try {
    page = render_live_counters();
  } catch (const db::DbError& error) {
    TAVRIN_LOG_DEBUG(kLiveStatsLogTarget, "SSE stats error: {}", error.what());
    return std::nullopt;
  }
  if (page.status != 200) {
    TAVRIN_LOG_DEBUG(kLiveStatsLogTarget, "SSE render error: ({}, {:?})", page.status, page.body);
    return std::nullopt;
  }
  return std::move(page.body);
}

http::Response ControlPlane::stats() const {
  PageResult page;
  try {
    page = render_live_counters();
  } catch (const db::DbError& error) {
    // Unlike the event stream, /stats turns a database error into an error page.
    return page_failure(error).to_response();
  }
  if (page.status != 200) return page.to_response();
  http::Response response;
  response.headers.add("Content-Type", "text/vnd.turbo-stream.html");
  response.body = std::move(page.body);
  return response;
}

http::Response ControlPlane::events(std::shared_ptr<const ControlPlane> self) {
  http::Response response;
  response.headers.add("Content-Type", "text/event-stream");
  response.headers.add("Cache-Control", "no-cache");
  // The stream captures the shared_ptr, so the ControlPlane lives as long as the open stream.
  response.stream = [self = std::move(self)](http::StreamWriter& out) { return serve_events(self, out); };
  return response;
}

}  // namespace tavrin::control_plane
