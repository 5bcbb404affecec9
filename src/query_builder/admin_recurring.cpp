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
    if (error.kind() != db::ErrorKind::Decode) throw;
    return std::nullopt;
  }
}

}  // namespace

std::optional<Task> find_by_key(db::Connection& conn, const TableConfig& tables, const std::string& key) {
  Select select = Select::from(tables.recurring_tasks).and_where(eq(col("key"), key)).limit_to(1);
  for (const char* column : {"class_name", "queue_name", "priority", "arguments"}) select.column(col(column));
  const Rendered r = build_select_sql(conn.backend(), select);
  const auto row = conn.query_one(r.sql, r.params);
  if (!row) return std::nullopt;
  return Task{cell<std::string>(*row, "class_name"), cell<std::string>(*row, "queue_name"),
              cell<std::int32_t>(*row, "priority"), cell<std::string>(*row, "arguments")};
}

}  // namespace tavrin::query_builder::admin_recurring
