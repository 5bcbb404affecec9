// The one shape of a dashboard action: a connection of the dashboard's own,
// the redirect target, the change in one transaction, and how it ended as a
// value, which one function turns into the answer. The events are the
// handler's own, written under its own log target.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "control_plane/control_plane.hpp"
#include "db/connection.hpp"
#include "http/headers.hpp"
#include "http/response.hpp"

namespace tavrin::control_plane {

using LogText = std::function<void(std::string_view)>;

struct JobAction {
  std::string_view fallback;  // the target without a usable Referer
  bool follow_referer = true;
  bool strip_page = false;
  // The change runs in one transaction; ItemGone (the item is gone) rolls it
  // back like any other failure but answers 404.
  std::function<void(db::Connection&)> change;
  std::function<void()> succeeded;  // may be empty: nothing is logged
  LogText connection_failed;  // may be empty: nothing is logged
  LogText gone;               // logs the ItemGone a change threw; set when the change can throw one
  LogText failed;
};

// Thrown by a change whose item is gone; its text reads as the system's own
// failed checks do ("Custom Error: ...").
class ItemGone : public std::runtime_error {
 public:
  explicit ItemGone(std::string_view text);
};

// How an action ended, and where the operator goes when it is done.
struct ActionEnd {
  enum class Outcome {
    done,           // 303 to `target`
    gone,           // 404: the item to change was not there
    failed,         // 500: nothing changed
    unconfirmed,    // 500 with kMayHaveBeenApplied: the database did not answer the COMMIT
    no_connection,  // 503: none of the dashboard's connections came free, nothing was tried
  };
  Outcome outcome;
  std::string target;
};

// The body of an unconfirmed action's answer.
inline constexpr std::string_view kMayHaveBeenApplied =
    "The database did not confirm the change: it may have been applied.";

// The answer to how an action ended; every body but kMayHaveBeenApplied is empty.
http::Response answer_action(const ActionEnd& end);

// How an action that threw `error` ended: no_connection when no dashboard
// connection came free, unconfirmed when its COMMIT got no answer, else failed.
ActionEnd::Outcome outcome_of_failure(const std::exception& error);

ActionEnd run_job_action(const ControlPlane& plane, const http::Headers& headers, const JobAction& action);

// The request's header map as log records show it: {"name": "value", ...}.
std::string headers_debug_text(const http::Headers& headers);

}  // namespace tavrin::control_plane
