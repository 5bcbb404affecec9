#include "query_builder/ready_executions.hpp"

#include <fmt/format.h>

#include "db/quote.hpp"
#include "query_builder/chunks.hpp"
#include "query_builder/execute.hpp"
#include "query_builder/insert_id.hpp"

namespace tavrin::query_builder::ready_executions {
namespace {

Insert insert_into(const query_builder::TableConfig& tables) {
  return Insert::into(tables.ready_executions, {"job_id", "queue_name", "priority", "created_at"});
}

// Appends `value` to `params` and returns its placeholder.
std::string bind(db::Backend backend, db::Params& params, db::Value value) {
  params.push_back(std::move(value));
  std::string placeholder;
  db::append_placeholder(placeholder, backend, params.size());
  return placeholder;
}

std::string queue_where(db::Backend backend, const std::optional<std::string>& queue_name, db::Params& params) {
  if (!queue_name) return {};
  return fmt::format("WHERE {} = {}", db::quote_ident(backend, "queue_name"), bind(backend, params, *queue_name));
}

// Without skip_locked the fetch still locks, and waits for rows another claim holds.
std::string_view lock_clause(db::Backend backend, bool skip_locked) {
  if (backend == db::Backend::Sqlite) return "";
  return skip_locked ? "FOR UPDATE SKIP LOCKED" : "FOR UPDATE";
}

// The fetch in claim order, which the (priority, job_id) and (queue_name,
// priority, job_id) indexes serve.
std::string fetch_sql(db::Backend backend, const query_builder::TableConfig& tables, std::string_view where,
                      std::string_view limit, bool skip_locked) {
  return fmt::format("SELECT * FROM {} {} ORDER BY {} ASC, {} ASC LIMIT {} {}",
                     db::quote_ident(backend, tables.ready_executions), where,
                     db::quote_ident(backend, "priority"), db::quote_ident(backend, "job_id"), limit,
                     lock_clause(backend, skip_locked));
}

}  // namespace

std::int64_t insert(db::Connection& conn, const query_builder::TableConfig& tables, std::int64_t job_id,
                    const std::string& queue_name, std::int32_t priority, db::Timestamp now) {
  return insert_returning_id(conn, insert_into(tables).row({job_id, queue_name, std::int64_t{priority}, now}));
}

void insert_all(db::Connection& conn, const query_builder::TableConfig& tables, std::span<const ReadyEntry> rows,
                db::Timestamp now) {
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
  auto row = conn.query_one(fetch_sql(backend, tables, where, "1", skip_locked), params);
  if (!row) return std::nullopt;
  return Model::from_query_result(*row, "");
}

std::vector<Model> find_many_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                        const std::optional<std::string>& queue_name, std::int64_t limit,
                                        bool skip_locked) {
  const auto backend = conn.backend();
  db::Params params;
  const std::string where = queue_where(backend, queue_name, params);
  const std::string limit_placeholder = bind(backend, params, limit);
  return decode_rows<Model>(conn.query(fetch_sql(backend, tables, where, limit_placeholder, skip_locked), params));
}

std::vector<Model> find_many_in_queues_for_update(db::Connection& conn, const query_builder::TableConfig& tables,
                                                  std::span<const std::string> queue_names, std::int64_t limit,
                                                  bool skip_locked) {
  if (queue_names.empty()) return {};
  const auto backend = conn.backend();
  db::Params params;
  params.reserve(queue_names.size() + 1);
  std::string placeholders;
  for (const auto& name : queue_names) {
    if (!params.empty()) placeholders += ", ";
    placeholders += bind(backend, params, name);
  }
  const std::string where =
      fmt::format("WHERE {} IN ({})", db::quote_ident(backend, "queue_name"), placeholders);
  const std::string limit_placeholder = bind(backend, params, limit);
  return decode_rows<Model>(conn.query(fetch_sql(backend, tables, where, limit_placeholder, skip_locked), params));
}

std::vector<std::string> find_matching_queue_names(db::Connection& conn, const query_builder::TableConfig& tables,
                                                   std::string_view prefix) {
  auto select = Select::from(tables.ready_executions)
                    .column(col("queue_name"))
                    .and_where(like(col("queue_name"), escape_like(prefix) + "%"))
                    .order(col("queue_name"));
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
  return execute_delete(conn, Delete::from(tables.ready_executions).and_where(eq(col("job_id"), job_id)));
}

}  // namespace tavrin::query_builder::ready_executions
