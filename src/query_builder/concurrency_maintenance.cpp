/*
 * Runs the reads and deletes that concurrency upkeep needs on the semaphores and blocked
 * executions tables, each as its own statement on the caller's connection.
 */
#include "query_builder/concurrency_maintenance.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder {

namespace semaphores {

std::uint64_t delete_expired(db::Connection& conn, const query_builder::TableConfig& tables, db::Timestamp now) {
  // The comparison is strict: a semaphore whose expires_at equals `now` survives this pass.
  return execute_delete(conn, Delete::from(tables.semaphores).and_where(lt(col("expires_at"), now)));
}

std::map<std::string, std::int32_t> find_values_by_keys(db::Connection& conn, const query_builder::TableConfig& tables,
                                                        std::span<const std::string> keys) {
  std::map<std::string, std::int32_t> values;
  // Each key binds one value, chunk by chunk. A key without a row stays out of the map, and a
  // repeated key just writes the same entry again.
  for_each_chunk(keys, chunk_size(conn.backend()), [&](std::span<const std::string> chunk) {
    const Rendered r = build_select_sql(
        conn.backend(),
        Select::from(tables.semaphores).column(col("key")).column(col("value")).and_where(in(col("key"), chunk)));
    for (const auto& row : conn.query(r.sql, r.params))
      values[row.get_string("key")] = row.get_i32("value");
  });
  return values;
}

}  // namespace semaphores

namespace blocked_executions {

std::vector<std::string> find_expired_keys(db::Connection& conn, const query_builder::TableConfig& tables,
                                           std::uint64_t limit, db::Timestamp now) {
  Select select = Select::from(tables.blocked_executions)
                      .column(col("concurrency_key"))
                      .and_where(lt(col("expires_at"), now))
                      .order(col("concurrency_key"))
                      .limit_to(limit);
  // DISTINCT makes each key appear once however many of its rows have expired, so the limit counts
  // keys, not rows.
  select.distinct = true;
  const Rendered r = build_select_sql(conn.backend(), select);
  std::vector<std::string> keys;
  for (const auto& row : conn.query(r.sql, r.params)) keys.push_back(row.get_string("concurrency_key"));
  return keys;
}

}  // namespace blocked_executions

}  // namespace tavrin::query_builder
