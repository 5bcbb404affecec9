#include "query_builder/recurring_tasks.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "db/quote.hpp"
#include "query_builder/execute.hpp"

namespace tavrin::query_builder::recurring_tasks {
namespace {

// The columns a task's file entry decides; a row keeps its updated_at while they are all unchanged.
constexpr const char* kCompared[] = {"schedule", "command",  "class_name", "arguments",
                                     "queue_name", "priority", "static",     "description"};
constexpr const char* kInserted[] = {"key",      "schedule", "command", "class_name", "arguments",  "queue_name",
                                     "priority", "static",   "description", "created_at", "updated_at"};

std::string upsert_sql(db::Backend backend, const std::string& table) {
  const auto q = [&](std::string_view name) { return db::quote_ident(backend, name); };
  std::string columns, placeholders;
  for (std::size_t i = 0; i < std::size(kInserted); ++i) {
    columns += (i ? ", " : "") + q(kInserted[i]);
    placeholders += i ? ", " : "";
    db::append_placeholder(placeholders, backend, i + 1);
  }
  std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", q(table), columns, placeholders);
  // The new value of a column, and whether the stored one equals it (NULL equal to NULL).
  std::string unchanged, assignments;
  const bool mysql = backend == db::Backend::MySql;
  for (const char* column : kCompared) {
    const std::string incoming = mysql ? fmt::format("VALUES({})", q(column)) : "excluded." + q(column);
    const std::string stored = mysql ? q(column) : q(table) + "." + q(column);
    const char* same = mysql ? "<=>" : backend == db::Backend::Postgres ? "IS NOT DISTINCT FROM" : "IS";
    unchanged += fmt::format("{}{} {} {}", unchanged.empty() ? "" : " AND ", stored, same, incoming);
    assignments += fmt::format(", {} = {}", q(column), incoming);
  }
  const std::string updated = q("updated_at");
  const std::string stored_updated = mysql ? updated : q(table) + "." + updated;
  const std::string new_updated = mysql ? fmt::format("VALUES({})", updated) : "excluded." + updated;
  // MySQL assigns left to right: updated_at goes first, so it compares the old values.
  sql += mysql ? " ON DUPLICATE KEY UPDATE " : fmt::format(" ON CONFLICT ({}) DO UPDATE SET ", q("key"));
  sql += fmt::format("{} = CASE WHEN {} THEN {} ELSE {} END{}", updated, unchanged, stored_updated, new_updated,
                     assignments);
  return sql;
}

}  // namespace

std::uint64_t upsert_static(db::Connection& conn, const query_builder::TableConfig& tables, const StaticTask& task,
                            db::Timestamp now) {
  const db::Params params = {task.key,      task.schedule,  db::Null{}, task.class_name,
                             task.arguments, db::nullable(task.queue_name), std::int64_t{task.priority}, true,
                             db::Null{},    now,            now};
  return conn.execute(upsert_sql(conn.backend(), tables.recurring_tasks), params).rows_affected;
}

std::uint64_t delete_static_except(db::Connection& conn, const query_builder::TableConfig& tables,
                                   std::span<const std::string> keep) {
  // The stale keys are found first and deleted in chunks: a NOT IN list of
  // every kept key could pass the bound-value limit.
  const std::set<std::string, std::less<>> kept(keep.begin(), keep.end());
  auto select = Select::from(tables.recurring_tasks).column(col("key")).and_where(eq(col("static"), true));
  const Rendered rendered = build_select_sql(conn.backend(), select);
  std::vector<std::string> stale;
  for (const auto& row : conn.query(rendered.sql, rendered.params)) {
    std::string key = row.get_string("key");
    if (!kept.contains(key)) stale.push_back(std::move(key));
  }
  std::uint64_t deleted = 0;
  for_each_chunk(std::span<const std::string>(stale), chunk_size(conn.backend()) - 1, [&](std::span<const std::string> chunk) {
    // One bound value of each statement is the static flag. A row made
    // non-static meanwhile stays.
    deleted += execute_delete(conn, Delete::from(tables.recurring_tasks)
                                        .and_where(in(col("key"), chunk))
                                        .and_where(eq(col("static"), true)));
  });
  return deleted;
}

}  // namespace tavrin::query_builder::recurring_tasks
