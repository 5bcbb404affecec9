/*
 * Finds claimed executions that no live process holds, using one LEFT JOIN of claims against
 * processes, and decodes each match as a claim model.
 */
#include "query_builder/orphaned_claims.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"

namespace tavrin::query_builder::orphaned_claims {

std::vector<entities::tavrin_claimed_executions::Model> find_orphaned(db::Connection& conn, const TableConfig& tables,
                                                                      db::Timestamp unowned_before) {
  const db::Backend b = conn.backend();
  const std::string claimed = db::quote_ident(b, tables.claimed_executions);
  const std::string processes = db::quote_ident(b, tables.processes);
  const auto c = [&](const char* column) { return fmt::format("{}.{}", claimed, db::quote_ident(b, column)); };
  std::string placeholder;
  db::append_placeholder(placeholder, b, 1);
  // A claim matches when it has no process and was created before `unowned_before`, or when it
  // names a process the join found no row for. Columns are qualified because both tables have an
  // id.
  const std::string sql = fmt::format(
      "SELECT {0}, {1}, {2}, {3} FROM {4} LEFT JOIN {5} ON {2} = {5}.{6} "
      "WHERE ({2} IS NULL AND {3} < {7}) OR ({2} IS NOT NULL AND {5}.{6} IS NULL)",
      c("id"), c("job_id"), c("process_id"), c("created_at"), claimed, processes, db::quote_ident(b, "id"),
      placeholder);
  std::vector<entities::tavrin_claimed_executions::Model> rows;
  for (const auto& row : conn.query(sql, {unowned_before})) {
    // The empty prefix reads the unaliased column names that the SELECT lists.
    rows.push_back(entities::tavrin_claimed_executions::Model::from_query_result(row, ""));
  }
  return rows;
}

}  // namespace tavrin::query_builder::orphaned_claims
