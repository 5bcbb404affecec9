/*
 * Deletes one batch of old finished jobs in a single DELETE whose id subquery picks up to `limit`
 * rows with a non-null finished_at before `threshold`. Table and column names are quoted for the
 * connection's backend, and placeholders are numbered in that backend's style.
 */
#include "query_builder/finished_jobs.hpp"

#include <string>

#include "db/quote.hpp"

namespace tavrin::query_builder::finished_jobs {

std::uint64_t delete_batch_finished_before(db::Connection& conn, const query_builder::TableConfig& tables,
                                           db::Timestamp threshold, std::int64_t limit) {
  const db::Backend backend = conn.backend();
  const std::string table = db::quote_ident(backend, tables.jobs);
  const std::string id = db::quote_ident(backend, "id");
  const std::string finished_at = db::quote_ident(backend, "finished_at");
  // The limit sits in the id subquery, since PostgreSQL's DELETE takes no LIMIT clause.
  std::string inner = "SELECT " + id + " FROM " + table + " WHERE " + finished_at + " IS NOT NULL AND " +
                      finished_at + " < ";
  // The threshold is placeholder 1 and the limit is placeholder 2, matching the order of the bound
  // values passed to execute.
  db::append_placeholder(inner, backend, 1);
  inner += " LIMIT ";
  db::append_placeholder(inner, backend, 2);
  // MySQL refuses LIMIT in an IN subquery on the table it deletes from; a derived table lifts both limits.
  if (backend == db::Backend::MySql) inner = "SELECT " + id + " FROM (" + inner + ") AS tmp";
  const std::string sql = "DELETE FROM " + table + " WHERE " + id + " IN (" + inner + ")";
  // rows_affected is the count actually deleted: with a limit of 500 and 120 qualifying rows, it
  // returns 120.
  return conn.execute(sql, {threshold, limit}).rows_affected;
}

}  // namespace tavrin::query_builder::finished_jobs
