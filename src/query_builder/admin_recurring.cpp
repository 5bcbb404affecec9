/*
 * Reads one recurring-task row by key or by id and turns it into a Task. A column that fails to
 * decode becomes absent instead of failing the lookup. Only the columns a manual run needs are
 * selected, plus the key when looking up by id.
 */
#include "query_builder/admin_recurring.hpp"

#include "query_builder/execute.hpp"

namespace tavrin::query_builder::admin_recurring {
namespace {

// The cell as T, none when it is NULL or of another type.
template <typename T>
std::optional<T> cell(const db::Row& row, std::string_view column) {
  try {
    if constexpr (std::is_same_v<T, std::string>)
      return row.get_opt_string(column);
    else
      return row.get_opt_i32(column);
  } catch (const db::DbError& error) {
    // Only decode errors mean "not of its type"; any other database error still propagates.
    if (error.kind() != db::ErrorKind::Decode) throw;
    return std::nullopt;
  }
}

// The columns of a manual run, and `extra` ones, of the first row matching `condition`.
std::optional<db::Row> find_first(db::Connection& conn, const TableConfig& tables, Fragment condition,
                                  std::initializer_list<const char*> extra) {
  // LIMIT 1 without an ORDER BY takes whichever matching row the database returns first.
  Select select = Select::from(tables.recurring_tasks).and_where(std::move(condition)).limit_to(1);
  // Extra columns are added before the four task columns; the row is read by column name, so the
  // order does not matter.
  for (const char* column : extra) select.column(col(column));
  for (const char* column : {"class_name", "queue_name", "priority", "arguments"}) select.column(col(column));
  const Rendered r = build_select_sql(conn.backend(), select);
  return conn.query_one(r.sql, r.params);
}

Task task_of(const db::Row& row) {
  return Task{cell<std::string>(row, "class_name"), cell<std::string>(row, "queue_name"),
              cell<std::int32_t>(row, "priority"), cell<std::string>(row, "arguments")};
}

}  // namespace

std::optional<Task> find_by_key(db::Connection& conn, const TableConfig& tables, const std::string& key) {
  const auto row = find_first(conn, tables, eq(col("key"), key), {});
  if (!row) return std::nullopt;
  return task_of(*row);
}

std::optional<KeyedTask> find_by_id(db::Connection& conn, const TableConfig& tables, std::int64_t id) {
  const auto row = find_first(conn, tables, eq(col("id"), id), {"key"});
  if (!row) return std::nullopt;
  // An unreadable or NULL key becomes an empty string, while the row itself is still returned.
  return KeyedTask{cell<std::string>(*row, "key").value_or(""), task_of(*row)};
}

}  // namespace tavrin::query_builder::admin_recurring
