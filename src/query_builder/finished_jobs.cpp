#include "query_builder/finished_jobs.hpp"

#include <fmt/format.h>

#include "query_builder/execute.hpp"
#include "query_builder/render.hpp"

namespace tavrin::query_builder::finished_jobs {

std::uint64_t delete_batch(db::Connection& conn, const TableConfig& tables, db::Timestamp threshold,
                           std::int64_t limit) {
  const db::Backend backend = conn.backend();
  const std::string jobs = quote_identifier(backend, tables.jobs);
  const auto q = [&](std::string_view name) { return quote_identifier(backend, name); };
  const bool numbered = backend == db::Backend::Postgres;
  const std::string picked =
      fmt::format("SELECT {id} FROM {jobs} WHERE {fin} IS NOT NULL AND {fin} < {p1} LIMIT {p2}", fmt::arg("id", q("id")),
                  fmt::arg("jobs", jobs), fmt::arg("fin", q("finished_at")), fmt::arg("p1", numbered ? "$1" : "?"),
                  fmt::arg("p2", numbered ? "$2" : "?"));
  // MySQL refuses LIMIT in an IN subquery and a subquery over the table being
  // deleted from; a derived table gets round both.
  const std::string sql = backend == db::Backend::MySql
                              ? fmt::format("DELETE FROM {} WHERE {} IN (SELECT {} FROM ({}) AS tmp)", jobs, q("id"),
                                            q("id"), picked)
                              : fmt::format("DELETE FROM {} WHERE {} IN ({})", jobs, q("id"), picked);
  return conn.execute(sql, {threshold, limit}).rows_affected;
}

std::int64_t count_before(db::Connection& conn, const TableConfig& tables, db::Timestamp threshold) {
  return execute_count(conn, Select::from(tables.jobs)
                                 .column(raw("COUNT(*)"))
                                 .and_where(is_not_null(col("finished_at")))
                                 .and_where(lt(col("finished_at"), threshold)));
}

}  // namespace tavrin::query_builder::finished_jobs
