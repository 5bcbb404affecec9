#include "control_plane/job_action.hpp"

#include <new>

#include <fmt/format.h>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "error/error.hpp"

namespace tavrin::control_plane {

http::Response run_job_action(const ControlPlane& plane, const http::Headers& headers, const JobAction& action) {
  db::PooledConnection conn;
  try {
    conn = plane.ctx().dashboard_db()->acquire();
  } catch (const db::DbError& error) {
    if (action.connection_failed) action.connection_failed(error.what());
    // None of the dashboard's connections came free: nothing was tried.
    if (error.kind() == db::ErrorKind::PoolTimeout) return http::Response::text(503, error.what());
    return ControlPlane::error_response();
  }
  // A dashboard mounted under a prefix returns to its own page, not the host's.
  const std::string fallback = plane.base_path() + std::string(action.fallback);
  const std::string target = action.follow_referer
                                 ? ControlPlane::referer_or_inner(headers, fallback, action.strip_page)
                                 : fallback;
  try {
    db::run_transaction(*conn, action.change);
  } catch (const ItemGone& gone) {
    action.gone(gone.what());
    return ControlPlane::not_found_response();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    action.failed(error.what());
    return ControlPlane::error_response();
  }
  action.succeeded();
  return ControlPlane::redirect_back(target);
}

ItemGone::ItemGone(std::string_view text) : std::runtime_error(TavrinError::custom(text).what()) {}

std::string headers_debug_text(const http::Headers& headers) {
  std::string text = "{";
  for (const auto& [name, value] : headers.entries()) {
    if (text.size() > 1) text += ", ";
    text += fmt::format("{:?}: {:?}", name, value);
  }
  return text + "}";
}

}  // namespace tavrin::control_plane
