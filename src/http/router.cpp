/*
 * Routes requests by method and path pattern to handlers, turning any exception thrown by routing
 * or a handler into a 500. Patterns of the same shape of literals and parameters share one
 * PatternRoutes entry that holds a handler for each method. dispatch and answer both go through
 * layered, which lets an optional layer wrap routing. route then checks the target, matches the
 * most specific pattern, picks the method (HEAD falling back to GET), applies the cross-site POST
 * check, fills the decoded parameters and query, and calls the handler. A Deferred answer is run
 * inline by dispatch, or on an executor by answer.
 */
#include "http/router.hpp"

#include <exception>

#include <fmt/format.h>

#include "http/cross_site.hpp"
#include "http/deferred_run.hpp"
#include "http/percent.hpp"
#include "logging/log.hpp"
#include "url/percent.hpp"

namespace tavrin::http {

namespace {

constexpr const char* router_log_target = "tavrin::http";

// "/a/b" into {"a", "b"}; "/" into {""}; a trailing slash gives an empty last segment.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  // Only one leading slash is dropped, so "//a" gives {"", "a"}.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// A handler's answer, or 500 when it threw.
Answer guarded(std::string_view method, std::string_view target, const std::function<Answer()>& handler) {
  // Catches everything, so no thrown value leaves the router; each failure is logged with its
  // method and target.
  try {
    return handler();
  } catch (const std::exception& error) {
    TAVRIN_LOG_ERROR(router_log_target, "Handler of {} {} failed: {}", method, target, error.what());
  } catch (...) {
    TAVRIN_LOG_ERROR(router_log_target, "Handler of {} {} failed", method, target);
  }
  return Response::empty(500);
}

}  // namespace

void Router::get(std::string_view pattern, Handler handler, QueryUse query) {
  add("GET", pattern, std::move(handler), query);
}

void Router::post(std::string_view pattern, Handler handler, QueryUse query) {
  add("POST", pattern, std::move(handler), query);
}

void Router::add(std::string method, std::string_view pattern, Handler handler, QueryUse query) {
  std::vector<Segment> segments;
  for (const auto segment : split_path(pattern)) {
    // The name drops the leading ':'; a lone ":" is a parameter with an empty name.
    const bool is_param = !segment.empty() && segment.front() == ':';
    segments.push_back({is_param, std::string(is_param ? segment.substr(1) : segment)});
  }
  // Shapes compare parameter positions, not names, so "/u/:id" and "/u/:name" share one entry
  // whose segments, and so whose parameter names, come from the first registration.
  const auto same_shape = [&](const PatternRoutes& routes) {
    return std::equal(routes.segments.begin(), routes.segments.end(), segments.begin(), segments.end(),
                      [](const Segment& a, const Segment& b) {
                        return a.is_param == b.is_param && (a.is_param || a.text == b.text);
                      });
  };
  auto existing = std::find_if(patterns_.begin(), patterns_.end(), same_shape);
  if (existing == patterns_.end()) existing = patterns_.insert(patterns_.end(), PatternRoutes{std::move(segments), {}});
  existing->methods.push_back({std::move(method), std::move(handler), query});
}

Response Router::dispatch(Request request) const {
  Answer answer = layered(request);
  // Without a coroutine, deferred work runs at once on the caller's thread.
  if (auto* deferred = std::get_if<Deferred>(&answer)) return deferred->work();
  return std::move(std::get<Response>(answer));
}

boost::asio::awaitable<Response> Router::answer(Request request) const {
  const auto arrived = std::chrono::steady_clock::now();
  Answer answer = layered(request);
  if (auto* deferred = std::get_if<Deferred>(&answer)) {
    // The Deferred's own executor comes before the router's default; with neither, the work runs
    // inline on this coroutine.
    const auto executor = deferred->executor ? deferred->executor : options_.handler_executor;
    if (!executor) co_return deferred->work();
    // The deadline passed is the arrival time plus start_within, so time spent in layers and
    // routing counts toward it.
    co_return co_await run_deferred(std::move(*deferred), *executor,
                                    arrived + options_.start_within, arrived);
  }
  co_return std::move(std::get<Response>(answer));
}

Answer Router::layered(Request& request) const {
  const auto next = [&]() -> Answer {
    // route runs under guarded, so a throw during routing or in a synchronous handler becomes 500.
    Answer answer = guarded(request.method, request.target, [&] { return route(request); });
    if (auto* deferred = std::get_if<Deferred>(&answer)) {
      // Deferred work is rewrapped with copies of method and target, so the wrapper does not
      // depend on request's lifetime, and a throw in the work also becomes 500.
      deferred->work = [work = std::move(deferred->work), method = request.method, target = request.target] {
        return std::get<Response>(guarded(method, target, [&]() -> Answer { return work(); }));
      };
    }
    return answer;
  };
  // The layer gets next and decides whether routing runs at all; it may answer without calling it.
  if (!layer_) return next();
  return layer_(request, next);
}

Answer Router::route(Request& request) const {
  // set_target copies the parts before overwriting request.target, which is passed in here; a bad
  // target gives 400 before any matching.
  if (!set_target(request, request.target)) {
    return invalid_url(fmt::format("`{}` is not a valid request target", request.target));
  }
  const auto segments = split_path(request.path);
  const PatternRoutes* routes = match(segments);
  if (routes == nullptr) return Response::empty(404);
  const MethodRoute* route = select(*routes, request.method);
  if (route == nullptr) {
    auto refusal = Response::empty(405);
    // The 405 lists every method of the pattern, such as "GET,HEAD,POST" for GET and POST routes.
    refusal.headers.add("allow", allowed_methods(*routes));
    return refusal;
  }
  // Checked only after a route and method matched, so an unknown path still answers 404 and a
  // wrong method 405.
  if (options_.refuse_cross_site_posts && is_cross_site_post(request)) {
    TAVRIN_LOG_EVENT(Warn, router_log_target,
                     ("origin", request.headers.get("origin"), "sec_fetch_site", request.headers.get("sec-fetch-site")),
                     "Refused cross-site POST {}", request.path);
    return Response::empty(403);
  }
  // Only parameter segments are decoded, and a segment that is not percent-encoded UTF-8, such as
  // "%FF", gives 400.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = routes->segments[i];
    if (!segment.is_param) continue;
    auto decoded = url::percent_decode_utf8(segments[i]);
    if (!decoded) return invalid_url(fmt::format("`{}` is not a percent-encoded UTF-8 text", segments[i]));
    request.params.insert_or_assign(segment.text, std::move(*decoded));
  }
  // Only a route that asks for a decoded query has it decoded; for the others the query fields
  // keep what they held and only request.query carries the query.
  if (route->query == QueryUse::decoded) {
    auto decoded = decode_query(request.query);
    request.query_params = std::move(decoded.values);
    request.repeated_query_keys = std::move(decoded.repeated_keys);
    request.unreadable_query_keys = std::move(decoded.unreadable_keys);
  }
  return route->handler(request);
}

const Router::PatternRoutes* Router::match(const std::vector<std::string_view>& path) const {
  const auto matches = [&](const PatternRoutes& routes) {
    // A parameter needs a nonempty segment, so "/u/" does not match "/u/:id".
    if (routes.segments.size() != path.size()) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const Segment& segment = routes.segments[i];
      if (segment.is_param ? path[i].empty() : segment.text != path[i]) return false;
    }
    return true;
  };
  // Two matching patterns differ only where one has a literal and the other a
  // parameter; the first such position decides.
  const auto more_specific = [](const PatternRoutes& a, const PatternRoutes& b) {
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
      // Both patterns matched the same path and so have the same length; for "/u/me", "/u/me"
      // beats "/u/:id" at segment 1.
      if (a.segments[i].is_param != b.segments[i].is_param) return !a.segments[i].is_param;
    }
    return false;
  };
  const PatternRoutes* best = nullptr;
  for (const auto& routes : patterns_) {
    // Only a strictly more specific pattern replaces best, so of two equally specific ones the
    // first registered wins.
    if (matches(routes) && (best == nullptr || more_specific(routes, *best))) best = &routes;
  }
  return best;
}

const Router::MethodRoute* Router::select(const PatternRoutes& routes, std::string_view method) {
  for (const auto& route : routes.methods) {
    if (route.method == method) return &route;
  }
  // HEAD is served by the GET handler only when no HEAD route exists for the pattern.
  if (method == "HEAD") return select(routes, "GET");
  return nullptr;
}

std::string Router::allowed_methods(const PatternRoutes& routes) {
  std::string allowed;
  for (const auto& route : routes.methods) {
    if (!allowed.empty()) allowed += ',';
    allowed += route.method;
    // HEAD is listed after GET because select serves it with the GET handler.
    if (route.method == "GET") allowed += ",HEAD";
  }
  return allowed;
}

// The "Invalid URL: " prefix becomes part of the plain-text body the client sees.
Response invalid_url(std::string_view reason) { return Response::text(400, fmt::format("Invalid URL: {}", reason)); }

// A 400 with a text body, the reason following a fixed prefix.
Response invalid_query(std::string_view reason) {
  return Response::text(400, fmt::format("Failed to deserialize query string: {}", reason));
}

}  // namespace tavrin::http
