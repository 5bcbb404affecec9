/*
 * Wraps the processes table's single-row statements: register, look up and delete by id, count,
 * and heartbeat. Each one builds its statement with the shared builders and runs it through the
 * execute helpers. It returns the generated id, the decoded row, or the affected-row count.
 */
#include "query_builder/processes.hpp"

#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::processes {

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, const std::string& kind,
                    std::int32_t pid, const std::optional<std::string>& hostname,
                    const std::optional<std::string>& metadata, const std::string& name, db::Timestamp now) {
  // The same `now` fills last_heartbeat_at and created_at, so a new process starts with a fresh
  // heartbeat. Absent hostname and metadata bind as NULL.
  return insert_returning_id(
      conn, Insert::into(tables.processes,
                         {"kind", "last_heartbeat_at", "pid", "hostname", "metadata", "created_at", "name"})
                .row({kind, now, std::int64_t{pid}, db::nullable(hostname), db::nullable(metadata), now, name}));
}

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_select_one<Model>(conn, Select::from(tables.processes).and_where(eq(col("id"), id)));
}

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_delete(conn, Delete::from(tables.processes).and_where(eq(col("id"), id)));
}

std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables) {
  return execute_count(conn, Select::from(tables.processes).column(raw("COUNT(*)")));
}

std::uint64_t update_heartbeat_with_metadata(db::Connection& conn, const query_builder::TableConfig& tables,
                                             std::int64_t id, const std::optional<std::string>& metadata,
                                             db::Timestamp now) {
  auto update = Update::table_(tables.processes).set("last_heartbeat_at", now);
  // Absent metadata leaves the column out of the SET list, so the stored value stays instead of
  // becoming NULL.
  if (metadata) update.set("metadata", *metadata);
  // The id filter goes on after the optional SET. With no row of that id, nothing changes and the
  // count is 0.
  return execute_update(conn, update.and_where(eq(col("id"), id)));
}

}  // namespace tavrin::query_builder::processes
