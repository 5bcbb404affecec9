#include "control_plane/request_log.hpp"

#include <chrono>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::control_plane {

namespace {

constexpr const char* kRequestTarget = "tavrin::control_plane";

std::string status_text(unsigned status) {
  const std::string_view reason = http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

}  // namespace

http::Response log_request(const http::Request& request, const std::function<http::Response()>& next) {
  const auto span = TAVRIN_SPAN(Info, kRequestTarget, "request",
                                ("method", request.method, "uri", request.target, "version", request.version));
  const auto entered = span.enter();
  TAVRIN_LOG_DEBUG(kRequestTarget, "Started {} {}", request.method, request.target);
  const auto start = std::chrono::steady_clock::now();
  http::Response response = next();
  const auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  TAVRIN_LOG_INFO(kRequestTarget, "Finished in {} with status {}", duration_text(Duration::from_chrono(latency)),
                  status_text(response.status));
  if (response.status >= 500 && response.status <= 599) {
    TAVRIN_LOG_EVENT(Error, kRequestTarget,
                     ("classification", fmt::format("Status code: {}", status_text(response.status)), "latency",
                      fmt::format("{} ms", latency.count() / 1'000'000)),
                     "response failed");
  }
  return response;
}

}  // namespace tavrin::control_plane
