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
//   400 "Failed to deserialize query string: ...": not the router's own,
//        a handler's for a query value it cannot read (see invalid_query);
//        the router decodes a query leniently (see decode_query);
//   403, empty body: a cross-site POST, when the router refuses them;
//   500, empty body: a handler that threw.
//
// A handler answers at once, or hands back Deferred work that may wait (on a
// database). dispatch() runs such work on the calling thread; answer(), the
// server's entry, runs it on the work's own executor or else on the handler
// executor given in the options, so
// that a connection's thread only does I/O and every answer that needs no
// such work (the refusals above, the checks a handler makes before it defers)
// is given whatever that work waits for. Deferred work is bounded there:
//   503 "...": it did not start within `start_within` (it then never runs),
//        or it only reads and ran past its own bound (its answer is dropped).
// The router is immutable once it serves: build it on one thread, then share it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace tavrin::http {

enum class QueryUse {
  ignored,  // the handler never looks at the query; any query is accepted
  decoded,  // decoded into Request::query_params before the handler runs
};

// The part of an answer that may wait. It owns what it reads: a server may
// stop waiting for it while it runs.
struct Deferred {
  std::function<Response()> work;
  // Work that only reads may be given up this long after the request arrived:
  // the client then gets 503 and the late answer is dropped. Zero: once
  // started, the answer is awaited, so a client told that a change failed
  // has seen it fail (work that changes state ends by its own bounds).
  std::chrono::milliseconds give_up_after{0};
  // Called with the server's own answer when it answers without the work's.
  std::function<void(const Response&)> given_up;
  // Where answer() runs the work when not on the router's handler executor
  // (work that must never wait behind the others).
  std::optional<boost::asio::any_io_executor> executor;
};

using Answer = std::variant<Response, Deferred>;

class Router {
 public:
  using Handler = std::function<Answer(const Request&)>;
  // Wraps every request, the router's own refusals included (a logging
  // layer): `next` routes the request and yields its answer, which the layer
  // passes on (wrapping deferred work to see its end). For a streamed body
  // the response comes back when the stream is ready to start.
  using Layer = std::function<Answer(const Request&, const std::function<Answer()>& next)>;

  struct Options {
    bool refuse_cross_site_posts = false;
    // Where answer() runs deferred work; none: where it is called.
    std::optional<boost::asio::any_io_executor> handler_executor;
    std::chrono::milliseconds start_within{2000};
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
  // The same on a coroutine, deferred work on the handler executor.
  boost::asio::awaitable<Response> answer(Request request) const;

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

  Answer layered(Request& request) const;
  Answer route(Request& request) const;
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
