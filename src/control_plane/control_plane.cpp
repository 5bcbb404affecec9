/*
 * Sets up the dashboard's shared state and the helpers around it. The constructor creates the two
 * thread pools and clamps the live-statistics interval. It then registers each template the source
 * names, logging and skipping any that is missing or refused. PageResult turns a page or its error
 * pair into a response, and page_failure maps a pool timeout to 503. valid_base_path decides which
 * prefixes links may start with.
 */
#include "control_plane/control_plane.hpp"

#include <algorithm>

#include <boost/asio/thread_pool.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "control_plane/templates.hpp"
#include "db/error.hpp"
#include "logging/log.hpp"
#include "runtime/blocking_threads.hpp"
#include "url/percent.hpp"
#include "utils/duration_text.hpp"

namespace tavrin::control_plane {

namespace {

constexpr const char* kControlPlaneTarget = "tavrin::control_plane";

Duration elapsed_since(std::chrono::steady_clock::time_point start) {
  return Duration::from_chrono(std::chrono::steady_clock::now() - start);
}

void register_templates(templating::Environment& engine, const TemplateSource& source) {
  for (const std::string& name : source.names()) {
    const std::optional<std::string> text = source.content(name);
    if (!text) continue;  // the lookup has logged why
    // A refused template is logged and skipped, so one bad template never stops the rest from
    // registering.
    try {
      engine.add_template(name, *text);
    } catch (const templating::TemplateError& error) {
      TAVRIN_LOG_ERROR(kControlPlaneTarget, "Failed to add template {}: {}", name, error.what());
    }
  }
}

}  // namespace

TemplateSource TemplateSource::embedded() {
  return {[] {
            std::vector<std::string> names = templates::embedded_template_list();
            // The names are sorted before they are returned, because names() defines the order the
            // constructor registers them in.
            templates::sort_templates(names);
            return names;
          },
          [](std::string_view name) { return templates::get_template_content(name); }};
}

http::Response PageResult::to_response() const {
  http::Response response;
  response.status = status;
  // Only a 200 is labelled HTML; the 500 and 503 error pairs carry the error's text as plain text.
  response.headers.add("content-type", status == 200 ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
  response.body = body;
  return response;
}

PageResult ControlPlane::page_failure(const db::DbError& error) {
  // For example, an error of kind PoolTimeout gives (503, its text), and any other kind gives
  // (500, its text).
  return {error.kind() == db::ErrorKind::PoolTimeout ? 503u : 500u, error.what()};
}

// For example, a setting of 200 ms becomes 1 s, while a setting of 5 s stays unchanged.
Duration clamp_sse_interval(Duration setting) { return std::max(setting, Duration::seconds(1)); }

bool valid_base_path(std::string_view base_path) {
  // An empty base path means the dashboard is hosted at the root, so links begin "/static/...".
  if (base_path.empty()) return true;
  // Links are base_path + "/static/...": "//" in front would name another host.
  if (base_path == "/" || base_path.starts_with("//")) return false;
  // For example, "/dash" passes. "dash" fails for lacking the leading slash, and "/a'b" fails
  // because of the quote.
  return base_path.front() == '/' && base_path.find('\'') == std::string_view::npos &&
         url::is_percent_encoded(base_path, url::EncodeSet::OriginPath);
}

// Members are initialised in declaration order. The thread pools and sse_interval_ read ctx before
// ctx_ takes it by move. live_stats_ reads ctx_ after ctx_ is set.
ControlPlane::ControlPlane(std::shared_ptr<const context::AppContext> ctx, TemplateSource source,
                           utils::TtlCache<FilterKind, NameList>::Clock cache_clock)
    : handler_threads_(runtime::make_blocking_threads(ctx->settings.control_plane_db_connections)),
      health_thread_(runtime::make_blocking_threads(1)),
      sse_interval_(clamp_sse_interval(ctx->settings.control_plane_sse_interval)),
      ctx_(std::move(ctx)),
      filter_cache_(filter_cache_ttl, std::move(cache_clock)) {
  // The start time measures only the template registration, which the second debug line reports.
  const auto start = std::chrono::steady_clock::now();
  register_templates(templates_, source);
  TAVRIN_LOG_DEBUG(kControlPlaneTarget, "Available templates: {}", template_names());
  TAVRIN_LOG_DEBUG(kControlPlaneTarget, "Template engine initialised in {}", duration_text(elapsed_since(start)));
}

std::vector<std::string> ControlPlane::template_names() const { return templates_.template_names(); }

boost::asio::any_io_executor ControlPlane::handler_executor() const { return handler_threads_->get_executor(); }

// This is a separate single-thread pool, so a health report never queues behind page handlers on
// handler_threads_.
boost::asio::any_io_executor ControlPlane::health_executor() const { return health_thread_->get_executor(); }

}  // namespace tavrin::control_plane
