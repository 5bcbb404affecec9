// The one shape of every HTML page: parse the query (the router did), read
// the rows and the navigation figures on one connection of the dashboard's
// own, give it back, render; one answer to every database failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "control_plane/control_plane.hpp"
#include "db/connection.hpp"
#include "http/response.hpp"
#include "logging/log.hpp"

namespace tavrin::control_plane {

// What a page's reads yield: the template's context, or an answer of its own
// (a redirect past the last page, 404 for a missing job).
using PageRead = std::variant<nlohmann::json, http::Response>;

// The page's timing lines, each given the time it measured.
struct PageLog {
  void (*connection_obtained)(const std::string& elapsed);
  void (*rendered)(const std::string& elapsed);
};

// The timing lines under `Page::target` (a static constexpr log target).
template <class Page>
constexpr PageLog page_log{
    [](const std::string& elapsed) {
      TAVRIN_LOG_DEBUG(Page::target, "Database connection obtained in {}", elapsed);
    },
    [](const std::string& elapsed) {
      TAVRIN_LOG_DEBUG(Page::target, "Template rendering completed in {}", elapsed);
    }};

// Acquires the connection once, runs `read` and then the layout's keys on it,
// gives it back and renders `template_name`. A database failure is answered
// by ControlPlane::page_failure.
http::Response serve_page(const ControlPlane& plane, const PageLog& log, std::string_view template_name,
                          const std::function<PageRead(db::Connection&)>& read);

}  // namespace tavrin::control_plane
