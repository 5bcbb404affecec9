/*
 * Writes and reads the claimed executions table through the query builder and the execute helpers.
 * Bulk claims are cut into chunks that fit the backend's bound-value limit. On MySQL each chunk is
 * inserted and then read back by job id with find_by_job_ids; elsewhere the insert returns its
 * rows directly. The remaining functions are single statements for lookups, counts, deletes and
 * moving claims between process rows.
 */
#include "query_builder/claimed_executions.hpp"

#include <iterator>

#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"

namespace tavrin::query_builder::claimed_executions {
namespace {

// Each claim row binds job_id, process_id and created_at, and chunk sizes divide the backend's
// limit by this number, so a limit of 900 values would allow 300 rows per statement.
constexpr std::size_t kValuesPerRow = 3;

// Moves the chunk's rows onto the end in their order, so results build up in input order across
// chunks.
void append(std::vector<Model>& out, std::vector<Model> rows) {
  out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

Insert insert_statement(const query_builder::TableConfig& tables, std::span<const ClaimEntry> entries) {
  auto statement = Insert::into(tables.claimed_executions, {"job_id", "process_id", "created_at"});
  statement.values.reserve(entries.size() * kValuesPerRow);
  for (const auto& e : entries) statement.row({e.job_id, db::nullable(e.process_id), e.created_at});
  return statement;
}

// MySQL has no RETURNING: insert, then read the chunk back by its job ids on
// the same transaction, which sees its own uncommitted rows.
std::vector<Model> insert_and_read_back(db::Connection& conn, const query_builder::TableConfig& tables,
                                        std::span<const ClaimEntry> entries) {
  const Rendered rendered = build_insert_sql(conn.backend(), insert_statement(tables, entries));
  conn.execute(rendered.sql, rendered.params);
  std::vector<std::int64_t> job_ids;
  job_ids.reserve(entries.size());
  for (const auto& e : entries) job_ids.push_back(e.job_id);
  // The ids here never outnumber the chunk, which was sized for three values per row, so
  // find_by_job_ids fits them into one IN statement; its rows come back ordered by job id, not in
  // input order.
  return find_by_job_ids(conn, tables, job_ids);
}

std::vector<Model> insert_returning_rows(db::Connection& conn, const query_builder::TableConfig& tables,
                                         std::span<const ClaimEntry> entries) {
  auto statement = insert_statement(tables, entries);
  // RETURNING * hands back every column, which decode_rows maps into Model.
  statement.returning = "*";
  const Rendered rendered = build_insert_sql(conn.backend(), statement);
  return decode_rows<Model>(conn.query(rendered.sql, rendered.params));
}

}  // namespace

std::vector<Model> insert_all_returning(db::Connection& conn, const query_builder::TableConfig& tables,
                                        std::span<const ClaimEntry> entries) {
  std::vector<Model> stored;
  // No entries means no statement and an empty result.
  if (entries.empty()) return stored;
  const auto backend = conn.backend();
  // Both helpers share one signature, so the backend is checked once and the chosen function
  // serves every chunk.
  const auto insert_chunk = backend == db::Backend::MySql ? insert_and_read_back : insert_returning_rows;
  stored.reserve(entries.size());
  for_each_chunk(entries, chunk_size(backend, kValuesPerRow),
                 [&](std::span<const ClaimEntry> chunk) { append(stored, insert_chunk(conn, tables, chunk)); });
  return stored;
}

std::vector<Model> find_by_job_ids(db::Connection& conn, const query_builder::TableConfig& tables,
                                   std::span<const std::int64_t> job_ids) {
  std::vector<Model> found;
  // Each id binds one value. Rows are ordered by job id only within each chunk: ids [5, 2] in one
  // chunk come back as 2, then 5.
  for_each_chunk(job_ids, chunk_size(conn.backend()), [&](std::span<const std::int64_t> chunk) {
    append(found, execute_select<Model>(conn, Select::from(tables.claimed_executions)
                                                  .and_where(in(col("job_id"), chunk))
                                                  .order(col("job_id"))));
  });
  return found;
}

std::optional<Model> find_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_select_one<Model>(conn, Select::from(tables.claimed_executions).and_where(eq(col("id"), id)));
}

std::vector<Model> find_by_process_id(db::Connection& conn, const query_builder::TableConfig& tables,
                                      std::int64_t process_id) {
  return execute_select<Model>(
      conn, Select::from(tables.claimed_executions).and_where(eq(col("process_id"), process_id)));
}

std::int64_t count_by_process_id(db::Connection& conn, const query_builder::TableConfig& tables,
                                 std::int64_t process_id) {
  return execute_count(conn, Select::from(tables.claimed_executions)
                                 .column(raw("COUNT(*)"))
                                 .and_where(eq(col("process_id"), process_id)));
}

std::int64_t count_all(db::Connection& conn, const query_builder::TableConfig& tables,
                       const std::optional<std::string>& class_name, const std::optional<std::string>& queue_name) {
  auto select = Select::from(tables.claimed_executions).column(raw("COUNT(*)"));
  // Both filters are on jobs columns, so the join is added only when one is set, and an unfiltered
  // count reads the claimed table alone.
  if (class_name || queue_name) {
    select.inner_join(tables.jobs, eq_col(col(tables.claimed_executions, "job_id"), col(tables.jobs, "id")));
    if (class_name) select.and_where(eq(col(tables.jobs, "class_name"), *class_name));
    if (queue_name) select.and_where(eq(col(tables.jobs, "queue_name"), *queue_name));
  }
  return execute_count(conn, select);
}

std::uint64_t delete_by_id(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t id) {
  return execute_delete(conn, Delete::from(tables.claimed_executions).and_where(eq(col("id"), id)));
}

std::uint64_t move_to_process(db::Connection& conn, const query_builder::TableConfig& tables,
                              std::int64_t from_process_id, std::int64_t to_process_id) {
  // Every claim of the old process row is rewritten in one statement; the count returned is what
  // execute_update reports.
  return execute_update(conn, Update::table_(tables.claimed_executions)
                                  .set("process_id", to_process_id)
                                  .and_where(eq(col("process_id"), from_process_id)));
}

}  // namespace tavrin::query_builder::claimed_executions
