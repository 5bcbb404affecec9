/*
 * Runs one dashboard action from start to finish. run_job_action takes a dashboard connection,
 * works out the redirect target, runs the change in one transaction and returns how it ended as an
 * ActionEnd. answer_action turns that value into the HTTP answer. outcome_of_failure maps a thrown
 * error, whether a bare DbError or one carried inside a TavrinError, to an outcome. The
 * JobAction's log callbacks run at each ending before the value is returned.
 */
#include "control_plane/job_action.hpp"

#include <new>

#include <fmt/format.h>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "error/error.hpp"

namespace tavrin::control_plane {

http::Response answer_action(const ActionEnd& end) {
  switch (end.outcome) {
    case ActionEnd::Outcome::done:
      return ControlPlane::redirect_back(end.target);
    case ActionEnd::Outcome::gone:
      return ControlPlane::not_found_response();
    case ActionEnd::Outcome::no_connection:
      return http::Response::empty(503);
    case ActionEnd::Outcome::unconfirmed:
      return http::Response::text(500, std::string(kMayHaveBeenApplied));
    case ActionEnd::Outcome::failed:
      // failed leaves the switch, so the error response below also answers any value outside the
      // enum.
      break;
  }
  return ControlPlane::error_response();
}

ActionEnd::Outcome outcome_of_failure(const std::exception& error) {
  const auto* db_error = dynamic_cast<const db::DbError*>(&error);
  // For a TavrinError the database error it carries decides the outcome; if it carries none, the
  // outcome is failed.
  if (const auto* wrapped = dynamic_cast<const TavrinError*>(&error)) db_error = wrapped->database_error();
  if (!db_error) return ActionEnd::Outcome::failed;
  switch (db_error->kind()) {
    case db::ErrorKind::PoolTimeout: return ActionEnd::Outcome::no_connection;
    case db::ErrorKind::CommitUnanswered: return ActionEnd::Outcome::unconfirmed;
    default: return ActionEnd::Outcome::failed;
  }
}

ActionEnd run_job_action(const ControlPlane& plane, const http::Headers& headers, const JobAction& action) {
  db::PooledConnection conn;
  try {
    conn = plane.ctx().dashboard_db()->acquire();
  } catch (const db::DbError& error) {
    if (action.connection_failed) action.connection_failed(error.what());
    // This returns before any target is computed, so a no_connection ending carries an empty
    // target.
    return {outcome_of_failure(error), {}};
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
    return {ActionEnd::Outcome::gone, {}};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    action.failed(error.what());
    return {outcome_of_failure(error), {}};
  }
  // Reached only when run_transaction returned without throwing.
  if (action.succeeded) action.succeeded();
  return {ActionEnd::Outcome::done, target};
}

// The message is TavrinError::custom's text, so it carries the same prefix as the system's own
// failed checks.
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
