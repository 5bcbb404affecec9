#include "control_plane/route_inputs.hpp"

#include "http/router.hpp"

namespace tavrin::control_plane {

http::Response with_pagination(const http::Request& request,
                               const std::function<http::Response(const models::Pagination&)>& handler) {
  auto pagination = models::Pagination::from_query(request.query_params);
  if (const auto* reason = std::get_if<std::string>(&pagination)) return http::invalid_query(*reason);
  return handler(std::get<models::Pagination>(pagination));
}

}  // namespace tavrin::control_plane
