// The distinct queue and class names of the jobs table, for the filter
// drop-downs and the queue lists, read at most once per kind per cache life.
#include "control_plane/control_plane.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "query_builder/jobs.hpp"

namespace tavrin::control_plane {

std::vector<std::string> ControlPlane::filter_options(FilterKind kind,
                                                      const std::function<db::Connection&()>& connection) const {
  const NameList names = filter_cache_.get_or_load(kind, [&] {
    try {
      db::Connection& conn = connection();
      return std::make_shared<const std::vector<std::string>>(
          kind == FilterKind::QueueNames ? query_builder::jobs::get_queue_names(conn, ctx_->table_config)
                                         : query_builder::jobs::get_class_names(conn, ctx_->table_config));
    } catch (const db::DbError& error) {
      // Shown to operators as the program's own failure; callers may still branch on the kind.
      throw db::DbError(error.kind(), std::string("Custom Error: filter options query failed: ") + error.what(),
                        error.code());
    }
  });
  return *names;
}

std::vector<std::string> ControlPlane::cached_filter_options(FilterKind kind) const {
  db::PooledConnection conn;
  return filter_options(kind, [&]() -> db::Connection& {
    conn = ctx_->dashboard_db()->acquire();
    return *conn;
  });
}

std::vector<std::string> ControlPlane::cached_filter_options(FilterKind kind, db::Connection& conn) const {
  return filter_options(kind, [&]() -> db::Connection& { return conn; });
}

}  // namespace tavrin::control_plane
