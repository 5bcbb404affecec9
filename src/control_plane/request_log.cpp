/*
 * Wraps each dashboard request in an INFO "request" span, logs its arrival, and logs its end once
 * with latency and status. Answers that are already complete are logged as soon as `next` returns.
 * For deferred answers, both the work and the given_up callback are wrapped: they re-enter the
 * span and share an atomic flag, so whichever of them runs first writes the end line and the other
 * writes nothing.
 */
#include "control_plane/request_log.hpp"

#include <atomic>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::control_plane {

namespace {

constexpr const char* kRequestTarget = "tavrin::control_plane";

// For example, 404 becomes "404 Not Found", while a status with no known reason phrase is shown as
// the bare number.
std::string status_text(unsigned status) {
  const std::string_view reason = http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

void log_finished(const http::Response& response, std::chrono::steady_clock::time_point start) {
  // Latency is measured from before `next` ran, so for deferred work it also includes the time
  // spent waiting for a handler thread.
  const auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  TAVRIN_LOG_INFO(kRequestTarget, "Finished in {} with status {}", duration_text(Duration::from_chrono(latency)),
                  status_text(response.status));
  // Only 500 to 599 also get an ERROR event; 4xx answers get the INFO line alone.
  if (response.status >= 500 && response.status <= 599) {
    TAVRIN_LOG_EVENT(Error, kRequestTarget,
                     ("classification", fmt::format("Status code: {}", status_text(response.status)), "latency",
                      fmt::format("{} ms", latency.count() / 1'000'000)),
                     "response failed");
  }
}

// Deferred work that ends in the request's span, its end logged once: by the
// work, or by the server's answer without it, whichever comes first.
http::Deferred logged(http::Deferred deferred, logging::Span span, std::chrono::steady_clock::time_point start) {
  // Both closures copy this pointer. exchange(true) returns the previous value, so only the first
  // caller sees false and logs.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  deferred.work = [work = std::move(deferred.work), span, start, finished] {
    const auto entered = span.enter();
    // The span is entered again here because the work runs on a handler thread, not the
    // connection's thread.
    http::Response response = work();
    if (!finished->exchange(true)) log_finished(response, start);
    return response;
  };
  deferred.given_up = [span, start, finished](const http::Response& response) {
    const auto entered = span.enter();
    if (!finished->exchange(true)) log_finished(response, start);
  };
  return deferred;
}

}  // namespace

http::Answer log_request(const http::Request& request, const std::function<http::Answer()>& next) {
  const auto span = TAVRIN_SPAN(Info, kRequestTarget, "request",
                                ("method", request.method, "uri", request.target, "version", request.version));
  const auto entered = span.enter();
  TAVRIN_LOG_DEBUG(kRequestTarget, "Started {} {}", request.method, request.target);
  const auto start = std::chrono::steady_clock::now();
  http::Answer answer = next();
  // A deferred answer is not logged here, because its wrapped callbacks will log its end later.
  if (auto* deferred = std::get_if<http::Deferred>(&answer)) return logged(std::move(*deferred), span, start);
  log_finished(std::get<http::Response>(answer), start);
  return answer;
}

}  // namespace tavrin::control_plane
