// Dashboard tests: templates of the test's own, and requests through a router.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control_plane/control_plane.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

namespace tavrin::test_support {

// Templates from a list, registered in the order given.
inline control_plane::TemplateSource source_of(std::vector<std::pair<std::string, std::string>> templates) {
  // Both lambdas capture their own copy of the list. The first returns the names in the order
  // given.
  return {[templates] {
            std::vector<std::string> names;
            for (const auto& [name, text] : templates) names.push_back(name);
            return names;
          },
          [templates](std::string_view name) -> std::optional<std::string> {
            // A lookup returns the first entry with that name, and nullopt when there is none.
            for (const auto& [n, text] : templates)
              if (n == name) return text;
            return std::nullopt;
          }};
}

// Builds a request from the method and target, adds the headers in the order given, and returns
// the router's response.
inline http::Response send(const http::Router& router, std::string method, std::string target,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  for (auto& [name, value] : headers) request.headers.add(name, std::move(value));
  return router.dispatch(std::move(request));
}

}  // namespace tavrin::test_support
