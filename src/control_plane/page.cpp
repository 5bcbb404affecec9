/*
 * Runs a page's reads and then the layout keys on one pooled connection, and renders only after
 * the try block has released that connection. A read that returns its own response skips both the
 * layout keys and the rendering. Any database error from the reads is turned into the page-failure
 * answer.
 */
#include "control_plane/page.hpp"

#include <chrono>

#include "control_plane/list_page.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"

namespace tavrin::control_plane {

http::Response serve_page(const ControlPlane& plane, const PageLog& log, std::string_view template_name,
                          const std::function<PageRead(db::Connection&)>& read) {
  nlohmann::json context;
  try {
    const auto started = std::chrono::steady_clock::now();
    db::PooledConnection conn = plane.ctx().dashboard_db()->acquire();
    log.connection_obtained(list_page::elapsed_since(started));
    PageRead page = read(*conn);
    if (auto* own_answer = std::get_if<http::Response>(&page)) return std::move(*own_answer);
    context = std::move(std::get<nlohmann::json>(page));
    plane.add_layout_keys(context, *conn);
  } catch (const db::DbError& error) {
    return ControlPlane::page_failure(error).to_response();
  }
  const auto render_started = std::chrono::steady_clock::now();
  PageResult rendered = plane.render_only(template_name, context);
  // Only a render that ends with status 200 logs its time.
  if (rendered.status == 200) log.rendered(list_page::elapsed_since(render_started));
  return rendered.to_response();
}

}  // namespace tavrin::control_plane
