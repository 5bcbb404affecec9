// Every page and fragment of the dashboard: the common keys, the navigation
// counters, then the template under the engine's read lock.
#include <fmt/ranges.h>

#include "control_plane/control_plane.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "logging/log.hpp"
#include "tavrin/version.hpp"

namespace tavrin::control_plane {

namespace {

constexpr const char* kRenderTarget = "tavrin::control_plane::utils";

nlohmann::json db_info(const database_url::DatabaseUrl& url) {
  return {{"database_type", std::string(database_url::display_name(url.kind()))},
          {"connection_type", "Pool"},
          {"status", "Connected"},
          {"dsn", url.masked()}};
}

}  // namespace

PageResult ControlPlane::render_template(std::string_view name, nlohmann::json& context) const {
  if (!context.is_object()) context = nlohmann::json::object();
  {
    // The connection proves the database can be reached and serves the
    // counters; it is given back before the template renders.
    db::PooledConnection conn;
    try {
      conn = ctx_->dashboard_db()->acquire();
    } catch (const db::DbError& error) {
      return page_failure(error);
    }
    add_layout_keys(context, *conn);
  }
  return render_only(name, context);
}

PageResult ControlPlane::render_live_counters() const {
  nlohmann::json context = nlohmann::json::object();
  {
    db::PooledConnection conn = ctx_->dashboard_db()->acquire();
    add_fixed_layout_keys(context);
    populate_nav_stats(context, *conn);
  }
  return render_only("stats.html", context);
}

void ControlPlane::add_layout_keys(nlohmann::json& context, db::Connection& conn) const {
  add_fixed_layout_keys(context);
  try {
    populate_nav_stats(context, conn);
  } catch (const db::DbError& error) {
    TAVRIN_LOG_ERROR(kRenderTarget, "Failed to populate navigation stats: {}", error.what());
  }
}

void ControlPlane::add_fixed_layout_keys(nlohmann::json& context) const {
  context["db_info"] = db_info(ctx_->database_url);
  context["version"] = kVersion;
  context["base_path"] = base_path_;
  const auto& forced = ctx_->settings.force_override_queue;
  context["force_override_queue"] = forced ? nlohmann::json(*forced) : nlohmann::json(nullptr);
}

PageResult ControlPlane::render_only(std::string_view name, const nlohmann::json& context) const {
  std::shared_lock lock(templates_lock_);
  TAVRIN_LOG_DEBUG(kRenderTarget, "Available templates: {}", templates_.template_names());
  try {
    return {200, templates_.render(name, context)};
  } catch (const templating::TemplateError& error) {
    TAVRIN_LOG_ERROR(kRenderTarget, "Failed to render {}: {}", name, error.what());
    // The engine's errors carry no chain of causes: the detail is the message.
    TAVRIN_LOG_ERROR(kRenderTarget, "Detailed error: Template error: {}", error.what());
    TAVRIN_LOG_DEBUG(kRenderTarget, "No filesystem template path available for {}, skipping source preview", name);
    return {500, fmt::format("Template error: {}", error.what())};
  }
}

}  // namespace tavrin::control_plane
