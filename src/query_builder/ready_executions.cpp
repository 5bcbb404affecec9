/*
 * Builds and runs the statements of the ready-executions table. They cover inserts, deletes,
 * locked fetches in claim order, a PostgreSQL statement that moves rows straight into claimed
 * executions, and reads of queue names and counts. The fetches share fetch_sql, which puts the
 * priority-then-job order, the limit, the backend's lock clause and, on MySQL, an index hint into
 * one SELECT. Parameters gather in a Params list whose size numbers each placeholder. On backends
 * with positional placeholders, the bind calls must follow the order the placeholders appear in
 * the SQL.
 */
#include "query_builder/ready_executions.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/index_names.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::ready_executions {
namespace {

// These are the four columns every ready row is written with; insert and insert_all give values in
// this order.
Insert insert_into(const query_builder::TableConfig& tables) {
  return Insert::into(tables.ready_executions, {"job_id", "queue_name", "priority", "created_at"});
}

// Appends `value` to `params` and returns its placeholder.
std::string bind(db::Backend backend, db::Params& params, db::Value value) {
  params.push_back(std::move(value));
  std::string placeholder;
  // Numbering from the new size gives the first bound value index 1, the next 2, and so on.
  db::append_placeholder(placeholder, backend, params.size());
  return placeholder;
}

std::string queue_where(db::Backend backend, const std::optional<std::string>& queue_name, db::Params& params) {
  // No queue means no filter: an empty WHERE and nothing bound.
  if (!queue_name) return {};
  return fmt::format("WHERE {} = {}", db::quote_ident(backend, "queue_name"), bind(backend, params, *queue_name));
}

// Without skip_locked the fetch still locks, and waits for rows another claim holds.
std::string_view lock_clause(db::Backend backend, bool skip_locked) {
  // SQLite gets no lock clause, since it takes no row locks.
  if (backend == db::Backend::Sqlite) return "";
  return skip_locked ? "FOR UPDATE SKIP LOCKED" : "FOR UPDATE";
}

// The fetch in claim order, which the (priority, job_id) and (queue_name,
// priority, job_id) indexes serve. MySQL is told which: with statistics that
// lag behind a table that filled quickly it may choose a scan and a sort,
// which reads and locks every ready row.
std::string fetch_sql(db::Backend backend, const query_builder::TableConfig& tables, std::string_view where,
                      std::string_view limit, bool skip_locked, std::string_view index_suffix) {
  std::string source = db::quote_ident(backend, tables.ready_executions);
  // index_name builds the index name from the table name and the suffix.
  if (backend == db::Backend::MySql) {
    source += fmt::format(" FORCE INDEX ({})",
                          db::quote_ident(backend, index_name(backend, tables.ready_executions, index_suffix)));
  }
  // `where` may be empty, and `limit` is either a literal or a placeholder, so both are spliced in
  // as text. The lock clause follows LIMIT.
  return fmt::format("SELECT * FROM {} {} ORDER BY {} ASC, {} ASC LIMIT {} {}", source, where,
                     db::quote_ident(backend, "priority"), db::quote_ident(backend, "job_id"), limit,
                     lock_clause(backend, skip_locked));
}

// One queue reads its part of the per-queue index in order; all queues, or a
// list of them (filtered as it goes), the global one.
std::string_view index_for(const std::optional<std::string>& queue_name) {
  return queue_name ? "queue_priority_job" : "priority_job";
}

}  // namespace

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, db::Timestamp now) {
  return insert_returning_id(conn, insert_into(tables).row({job_id, queue_name, std::int64_t{priority}, now}));
}

void insert_all(db::Connection& conn, const query_builder::TableConfig& tables, std::span<const ReadyEntry> rows,
                db::Timestamp now) {
  // The callback runs once per entry to add its row, and every row gets the same created_at.
  execute_insert_rows(conn, insert_into(tables), rows, [&](Insert& statement, const ReadyEntry& r) {
    statement.row({r.job_id, r.queue_name, std::int64_t{r.priority}, now});
  });
}

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_delete(conn, Delete::from(tables.ready_executions).and_where(eq(col("id"), id)));
}

std::uint64_t delete_by_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                            std::span<const std::int64_t> ids) {
  std::uint64_t deleted = 0;
  // This chunking matches the scheduled-executions delete: one DELETE per chunk, with the counts
  // summed.
  for_each_chunk(ids, chunk_size(conn.backend()), [&](std::span<const std::int64_t> chunk) {
    deleted += execute_delete(conn, Delete::from(tables.ready_executions).and_where(in(col("id"), chunk)));
  });
  return deleted;
}

std::optional<Model> find_one_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                         const std::optional<std::string>& queue_name, bool skip_locked) {
  const auto backend = conn.backend();
  db::Params params;
  const std::string where = queue_where(backend, queue_name, params);
  // The literal limit 1 reads and locks at most one row.
  auto row = conn.query_one(fetch_sql(backend, tables, where, "1", skip_locked, index_for(queue_name)), params);
  if (!row) return std::nullopt;
  return Model::from_query_result(*row, "");
}

std::vector<Model> find_many_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                        const std::optional<std::string>& queue_name, std::int64_t limit,
                                        bool skip_locked) {
  const auto backend = conn.backend();
  db::Params params;
  const std::string where = queue_where(backend, queue_name, params);
  // The limit binds after the queue name, matching the order of the two placeholders in the SQL.
  const std::string limit_placeholder = bind(backend, params, limit);
  return decode_rows<Model>(
      conn.query(fetch_sql(backend, tables, where, limit_placeholder, skip_locked, index_for(queue_name)), params));
}

// take_into_claimed renders PostgreSQL SQL whatever the connection, so it fits only where this
// returns true.
bool can_take_in_one_statement(db::Backend backend) { return backend == db::Backend::Postgres; }

std::vector<TakenClaim> take_into_claimed(
    db::Connection& conn, const query_builder::TableConfig& tables, const std::optional<std::string>& queue_name,
    std::int64_t limit, bool skip_locked, std::optional<std::int64_t> process_id, db::Timestamp now) {
  // The backend is fixed to PostgreSQL rather than read from conn, since the statement below uses
  // its WITH ... RETURNING form.
  constexpr auto pg = db::Backend::Postgres;
  db::Params params;
  const std::string where = queue_where(pg, queue_name, params);
  // A literal limit, not a parameter: the server then settles on one generic
  // plan per batch size instead of planning this statement at every run.
  const std::string picked = fetch_sql(pg, tables, where, std::to_string(limit), skip_locked, index_for(queue_name));
  // An absent process_id binds as NULL. The CAST in the insert types the parameter as BIGINT
  // either way.
  const std::string process_placeholder = bind(pg, params, db::nullable(process_id));
  const std::string now_placeholder = bind(pg, params, now);
  // picked locks and selects the batch, taken deletes those ready rows, and claimed inserts a
  // claim for each deleted job, all in one statement. The final SELECT joins back to picked to
  // keep claim order. It LEFT JOINs jobs, so a claim whose job row is missing still comes back.
  // Claim columns get a claim_ prefix to keep them apart from job.*.
  const std::string sql = fmt::format(
      "WITH picked AS ({picked}), "
      "taken AS (DELETE FROM {ready} WHERE id IN (SELECT id FROM picked) RETURNING job_id), "
      "claimed AS (INSERT INTO {claimed} (job_id, process_id, created_at) "
      "SELECT job_id, CAST({process} AS BIGINT), {now} FROM taken RETURNING *) "
      "SELECT claimed.id AS claim_id, claimed.job_id AS claim_job_id, claimed.process_id AS claim_process_id, "
      "claimed.created_at AS claim_created_at, job.* "
      "FROM claimed JOIN picked ON picked.job_id = claimed.job_id LEFT JOIN {jobs} job ON job.id = claimed.job_id "
      "ORDER BY picked.priority ASC, picked.job_id ASC",
      fmt::arg("picked", picked), fmt::arg("ready", db::quote_ident(pg, tables.ready_executions)),
      fmt::arg("claimed", db::quote_ident(pg, tables.claimed_executions)),
      fmt::arg("jobs", db::quote_ident(pg, tables.jobs)), fmt::arg("process", process_placeholder),
      fmt::arg("now", now_placeholder));
  std::vector<TakenClaim> taken;
  for (const auto& row : conn.query(sql, params)) {
    TakenClaim claim{entities::tavrin_claimed_executions::Model::from_query_result(row, "claim_"), std::nullopt};
    // A NULL job id means the LEFT JOIN found no job row, so the claim is returned without a job.
    if (!row.is_null("id")) claim.job = entities::tavrin_jobs::Model::from_query_result(row, "");
    taken.push_back(std::move(claim));
  }
  return taken;
}

std::vector<Model> find_many_in_queues_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                                  std::span<const std::string> queue_names, std::int64_t limit,
                                                  bool skip_locked) {
  // An empty list returns no rows without running a query and never renders an empty IN list.
  if (queue_names.empty()) return {};
  const auto backend = conn.backend();
  db::Params params;
  // One slot per name, plus one for the limit.
  params.reserve(queue_names.size() + 1);
  std::string placeholders;
  for (const auto& name : queue_names) {
    // A separator goes before every placeholder but the first, found by params still being empty.
    // For example, three names render three comma-separated placeholders numbered 1 to 3, and the
    // limit takes 4.
    if (!params.empty()) placeholders += ", ";
    placeholders += bind(backend, params, name);
  }
  const std::string where =
      fmt::format("WHERE {} IN ({})", db::quote_ident(backend, "queue_name"), placeholders);
  const std::string limit_placeholder = bind(backend, params, limit);
  return decode_rows<Model>(
      conn.query(fetch_sql(backend, tables, where, limit_placeholder, skip_locked, "priority_job"), params));
}

std::vector<std::string> find_matching_queue_names(db::Connection& conn, const query_builder::TableConfig& tables,
                                                   std::string_view prefix) {
  // SQLite's LIKE ignores ASCII case and, so, cannot use the index; the names
  // compare in byte order there, so the prefix bounds a range of it.
  if (conn.backend() == db::Backend::Sqlite) {
    return distinct_indexed_prefixed(conn, tables.ready_executions, "queue_name", prefix);
  }
  auto select = Select::from(tables.ready_executions)
                    .column(col("queue_name"))
                    .and_where(like(col("queue_name"), escape_like(prefix) + "%"))
                    .order(col("queue_name"));
  // DISTINCT with the ORDER BY yields each matching name once, sorted.
  select.distinct = true;
  const Rendered rendered = build_select_sql(conn.backend(), select);
  std::vector<std::string> names;
  for (const auto& row : conn.query(rendered.sql, rendered.params)) names.push_back(row.get_string("queue_name"));
  return names;
}

std::vector<std::string> find_all_queue_names(db::Connection& conn, const query_builder::TableConfig& tables) {
  return distinct_indexed_column(conn, tables.ready_executions, "queue_name");
}

std::unordered_map<std::string, std::int64_t> count_by_queue(db::Connection& conn,
                                                             const query_builder::TableConfig& tables) {
  const auto select = Select::from(tables.ready_executions)
                          .column(col("queue_name"))
                          .column(Fragment().sql("COUNT(").ident_(col("queue_name")).sql(") AS ").ident_(col("count")))
                          .group(col("queue_name"));
  const Rendered rendered = build_select_sql(conn.backend(), select);
  std::unordered_map<std::string, std::int64_t> counts;
  for (const auto& row : conn.query(rendered.sql, rendered.params))
    counts.emplace(row.get_string("queue_name"), row.get_i64("count"));
  return counts;
}

}  // namespace tavrin::query_builder::ready_executions

namespace tavrin::query_builder::ready_executions {

std::uint64_t delete_by_job_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id) {
  // This deletes by job rather than by row id; the count is how many ready rows that job had.
  return execute_delete(conn, Delete::from(tables.ready_executions).and_where(eq(col("job_id"), job_id)));
}

}  // namespace tavrin::query_builder::ready_executions
