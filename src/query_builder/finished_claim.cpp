#include "query_builder/finished_claim.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"

namespace tavrin::query_builder::finished_claim {

bool in_one_statement(db::Backend backend) { return backend == db::Backend::Postgres; }

bool store(db::Connection& conn, const TableConfig& tables, std::int64_t claimed_id, std::int64_t job_id,
           db::Timestamp now) {
  constexpr auto pg = db::Backend::Postgres;
  // Every part of the statement sees one snapshot; the job's update learns of
  // the delete only through the claim's returned row.
  const std::string sql = fmt::format(
      "WITH claim AS (DELETE FROM {claimed} WHERE id = $1 RETURNING job_id), "
      "finished AS (UPDATE {jobs} SET finished_at = $2, updated_at = $2 "
      "WHERE id = $3 AND EXISTS (SELECT 1 FROM claim) RETURNING id) "
      "SELECT COUNT(*) FROM claim",
      fmt::arg("claimed", db::quote_ident(pg, tables.claimed_executions)),
      fmt::arg("jobs", db::quote_ident(pg, tables.jobs)));
  const auto row = conn.query_one(sql, {claimed_id, now, job_id});
  return row && row->get_i64(std::size_t{0}) > 0;
}

}  // namespace tavrin::query_builder::finished_claim
