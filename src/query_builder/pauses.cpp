/*
 * Writes and reads the pauses table through the shared statement builders: one insert that leaves
 * an existing pause alone, and one select of every queue name.
 */
#include "query_builder/pauses.hpp"

#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::pauses {

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, const std::string& queue_name,
                    db::Timestamp created_at) {
  // The conflict column is queue_name, so a second pause of the same queue finds its row already
  // there and adds none.
  return insert_if_absent(
      conn, Insert::into(tables.pauses, {"queue_name", "created_at"}).row({queue_name, created_at}), "queue_name");
}

std::vector<std::string> find_all_queue_names(db::Connection& conn, const query_builder::TableConfig& tables) {
  const Rendered r = build_select_sql(conn.backend(), Select::from(tables.pauses).column(col("queue_name")));
  std::vector<std::string> names;
  for (const auto& row : conn.query(r.sql, r.params)) names.push_back(row.get_string("queue_name"));
  return names;
}

}  // namespace tavrin::query_builder::pauses
