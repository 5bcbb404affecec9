// The dashboard's state: the template engine with every embedded page
// template, the live-statistics interval, the list page size, the shared
// application context, the base path that prefixes links, the filter-option
// cache and the threads the server runs its database handlers on. Built once
// per hosting mode (the server, or the bridge on its first request), then
// shared read-only by every handler (handlers.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "control_plane/live_stats.hpp"
#include "db/value.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "templating/environment.hpp"
#include "utils/duration.hpp"
#include "utils/ttl_cache.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrin::db {
class Connection;
class DbError;
class Row;
}

namespace tavrin::control_plane {

namespace models {
struct Pagination;
struct JobDetailsInfo;
}  // namespace models

enum class FilterKind { QueueNames = 0, ClassNames = 1 };

using NameList = std::shared_ptr<const std::vector<std::string>>;

// Where the templates come from: the embedded tables, or a test's own.
struct TemplateSource {
  std::function<std::vector<std::string>()> names;  // in registration order
  std::function<std::optional<std::string>(std::string_view)> content;

  static TemplateSource embedded();
};

// A rendered page (200, HTML) or an error pair (500, plain text).
struct PageResult {
  unsigned status = 200;
  std::string body;

  http::Response to_response() const;
};

class ControlPlane {
 public:
  static constexpr std::chrono::seconds filter_cache_ttl{600};
  static constexpr std::uint64_t default_page_size = 10;
  // How long the server waits for a report or a page before it answers 503
  // (their reads then end by the database connections' own bounds).
  static constexpr std::chrono::milliseconds health_bound{5000};
  static constexpr std::chrono::milliseconds page_bound{20000};

  // Registers every template of `source` in its order; a template that is
  // missing or refused is logged and skipped. Never fails.
  explicit ControlPlane(std::shared_ptr<const context::AppContext> ctx,
                        TemplateSource source = TemplateSource::embedded(),
                        utils::TtlCache<FilterKind, NameList>::Clock cache_clock = &std::chrono::steady_clock::now);

  // The route table behind the request logging layer, bound to `self`.
  // Throws std::invalid_argument when the base path is not valid (see
  // valid_base_path).
  static std::shared_ptr<const http::Router> build_router(std::shared_ptr<const ControlPlane> self);

  // ---- rendering
  // Adds the common keys and the navigation counters to `context` on a
  // connection of the dashboard's own, gives it back and renders `name`; the
  // error pair is (500, its message), or 503 with page_failure's text.
  PageResult render_template(std::string_view name, nlohmann::json& context) const;
  // The keys the layout reads on every page: the database footer, version,
  // base path, forced queue and the navigation counters (a failure of those
  // is logged and the page still renders).
  void add_layout_keys(nlohmann::json& context, db::Connection& conn) const;
  // Renders `name` under the engine's read lock, touching no database.
  PageResult render_only(std::string_view name, const nlohmann::json& context) const;
  // A page's answer to a database failure: 503 when none of the dashboard's
  // connections came free in time, else 500; the error's text either way.
  static PageResult page_failure(const db::DbError& error);
  static http::Response error_response() { return http::Response::empty(500); }
  static http::Response not_found_response() { return http::Response::empty(404); }

  // ---- the live counters (pages, reports and actions: handlers.hpp)
  // GET "/stats": the live counters as one Turbo Stream fragment.
  http::Response stats() const;
  // GET "/events": the live counters as a server-sent event stream that
  // keeps `self` alive while it is open.
  static http::Response events(std::shared_ptr<const ControlPlane> self);

  // The fragment of one live-statistics tick; none (logged) when it fails.
  std::optional<std::string> live_stats_fragment() const;
  LiveStats& live_stats() const { return live_stats_; }

  // 303 to `target`; 400 when it is no valid header value.
  static http::Response redirect_back(std::string_view target);
  // The path and query of a Referer that names a page of the request's own
  // host (without its "page" pairs with `strip_page`), else `fallback`.
  static std::string referer_or_inner(const http::Headers& headers, std::string_view fallback, bool strip_page);

  // ---- navigation counters: throws db::DbError; keys 1 to 9 stay after a
  // failure past the counts, "queue_counts" is written only on success.
  void populate_nav_stats(nlohmann::json& context) const;
  void populate_nav_stats(nlohmann::json& context, db::Connection& conn) const;

  // ---- filter options, cached for filter_cache_ttl per kind. A failed load
  // throws the load's db::DbError kind with the text
  // "Custom Error: filter options query failed: {}".
  std::vector<std::string> cached_filter_options(FilterKind kind) const;
  std::vector<std::string> get_queue_names() const { return cached_filter_options(FilterKind::QueueNames); }
  std::vector<std::string> get_job_classes() const { return cached_filter_options(FilterKind::ClassNames); }
  std::size_t cached_filter_count() const { return filter_cache_.live_count(); }
  // The same on a connection the caller already holds.
  std::vector<std::string> cached_filter_options(FilterKind kind, db::Connection& conn) const;

  // ---- formatting of stored times: "%Y-%m-%d %H:%M:%S"
  // The column read; "Unknown time" when it cannot be read.
  static std::string format_datetime(const db::Row& row, std::string_view column);
  static std::string format_naive_datetime(db::Timestamp time);
  static std::optional<std::string> format_optional_datetime(const std::optional<db::Timestamp>& time);

  // ---- job details: the stored failure record of the job and of each
  // history item as "Class: message", with the backtrace as lines;
  // unreadable text stays.
  static void parse_error_fields(models::JobDetailsInfo& job);
  // A JSON text re-printed with two-space indents and members in name
  // order; any other text unchanged.
  static std::string parse_arguments(std::string_view text);

  // ---- recurring tasks: the first run strictly after `now` as the
  // scheduler plans it (in the host's zone), written as UTC; nothing for a
  // schedule that neither converts nor parses, or that never runs again.
  static std::optional<std::string> calculate_next_run(std::string_view schedule, db::Timestamp now);

  // Where the server runs the pages and actions, and where the health report
  // runs alone, so that no page load can keep a monitor waiting.
  boost::asio::any_io_executor handler_executor() const;
  boost::asio::any_io_executor health_executor() const;

  const context::AppContext& ctx() const { return *ctx_; }
  Duration sse_interval() const { return sse_interval_; }
  std::uint64_t page_size() const { return page_size_; }
  const std::string& base_path() const { return base_path_; }
  // Before the object is shared (the bridge, from its first request).
  void set_base_path(std::string base_path) { base_path_ = std::move(base_path); }
  std::vector<std::string> template_names() const;

 private:
  // "stats.html" on one pass of the navigation counters, on a connection of
  // the dashboard's own; throws db::DbError when they cannot be read.
  PageResult render_live_counters() const;
  // The layout's keys that need no database.
  void add_fixed_layout_keys(nlohmann::json& context) const;
  std::vector<std::string> filter_options(FilterKind kind, const std::function<db::Connection&()>& connection) const;

  // Where the server runs the handlers that wait on the database.
  std::shared_ptr<boost::asio::thread_pool> handler_threads_;
  std::shared_ptr<boost::asio::thread_pool> health_thread_;
  templating::Environment templates_;
  mutable std::shared_mutex templates_lock_;
  Duration sse_interval_;
  std::uint64_t page_size_ = default_page_size;
  std::shared_ptr<const context::AppContext> ctx_;
  std::string base_path_;
  mutable utils::TtlCache<FilterKind, NameList> filter_cache_;
  // Last, so it stops before the members its computation reads go away.
  mutable LiveStats live_stats_{[this] { return live_stats_fragment(); }, sse_interval_.to_chrono(),
                                ctx_->shutdown_token};
};

// The live-statistics interval of the setting: never below 1 s.
Duration clamp_sse_interval(Duration setting);

// Empty, or "/" followed by path characters (RFC 3986 pchar or "/", percent
// escapes included) with no quote, so it fits a link, an attribute, text and
// a script string alike once escaped for its place. Not "/" and not "//..."
// either: the links it begins would start with "//", a host of their own.
bool valid_base_path(std::string_view base_path);

}  // namespace tavrin::control_plane
