// A small router: path patterns with named parameters ("/queues/:name"), one
// handler per method and pattern, and the standard refusals.
//
// Matching compares the still-encoded path, segment by segment; a literal
// segment wins over a parameter at the same position, a parameter matches one
// non-empty segment, and there is no redirect between paths with and without
// a trailing slash. Parameters reach the handler percent-decoded.
//
//   404, empty body: no pattern matches the path;
//   405, empty body, Allow: the pattern has no route for the method
//        ("GET,HEAD" for a GET route: GET routes also answer HEAD);
//   400 "Invalid URL: ...": a target that is no origin-form URI, or a
//        parameter that is not UTF-8 once decoded, or badly escaped;
//   400 "Failed to deserialize query string: ...": a route that reads the
//        query got a malformed one (see decode_query);
//   403, empty body: a cross-site POST, when the router refuses them;
//   500, empty body: a handler that threw.
//
// Handlers run on the calling thread. The router is immutable once it
// serves: build it on one thread, then share it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"

namespace tavrin::http {

enum class QueryUse {
  ignored,  // the handler never looks at the query; any query is accepted
  decoded,  // decoded into Request::query_params before the handler runs
};

class Router {
 public:
  using Handler = std::function<Response(const Request&)>;
  // Wraps every request, the router's own refusals included (a logging
  // layer): `next` routes the request and yields the response. For a streamed
  // body the response comes back when the stream is ready to start.
  using Layer = std::function<Response(const Request&, const std::function<Response()>& next)>;

  struct Options {
    bool refuse_cross_site_posts = false;
  };

  Router() = default;
  explicit Router(Options options) : options_(options) {}

  void get(std::string_view pattern, Handler handler, QueryUse query = QueryUse::ignored);
  void post(std::string_view pattern, Handler handler, QueryUse query = QueryUse::ignored);
  void add(std::string method, std::string_view pattern, Handler handler, QueryUse query);
  void set_layer(Layer layer) { layer_ = std::move(layer); }

  // Takes `method`, `target`, `headers` and `body` of the request; fills the
  // rest. Never throws. A HEAD request gets the GET response, body included:
  // the caller leaves the body out when it sends the answer.
  Response dispatch(Request request) const;

 private:
  struct Segment {
    bool is_param;
    std::string text;  // literal text, or the parameter's name
  };
  struct MethodRoute {
    std::string method;
    Handler handler;
    QueryUse query;
  };
  struct PatternRoutes {
    std::vector<Segment> segments;
    std::vector<MethodRoute> methods;
  };

  Response route(Request& request) const;
  const PatternRoutes* match(const std::vector<std::string_view>& path) const;
  static const MethodRoute* select(const PatternRoutes& routes, std::string_view method);
  static std::string allowed_methods(const PatternRoutes& routes);

  Options options_;
  std::vector<PatternRoutes> patterns_;
  Layer layer_;
};

// The two 400 answers, for handlers that refuse a parameter or query value
// of their own ("Invalid URL: " and "Failed to deserialize query string: ").
Response invalid_url(std::string_view reason);
Response invalid_query(std::string_view reason);

}  // namespace tavrin::http
