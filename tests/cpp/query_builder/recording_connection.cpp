/*
 * Records each statement's SQL text and bound values in call order instead of running it. query
 * returns the prepared results first in, first out, and execute always reports one affected row
 * and insert id 1. Tests then read statements() or bound_counts() to check rendering and chunking.
 */
#include "query_builder/recording_connection.hpp"

#include <memory>

namespace tavrin::test_support {

db::Rows RecordingConnection::query(std::string_view sql, const db::Params& params) {
  statements_.push_back({std::string(sql), params});
  if (answers_.empty()) return {};
  db::Rows rows = std::move(answers_.front());
  answers_.pop_front();
  return rows;
}

db::ExecResult RecordingConnection::execute(std::string_view sql, const db::Params& params) {
  statements_.push_back({std::string(sql), params});
  // Every execute reports one affected row, whatever its SQL.
  return {.rows_affected = 1, .last_insert_id = 1};
}

std::vector<std::size_t> RecordingConnection::bound_counts() const {
  std::vector<std::size_t> counts;
  for (const auto& s : statements_) counts.push_back(s.params.size());
  return counts;
}

// Column names and values keep the order of cells, and they share a single Columns object.
db::Row make_row(const std::vector<std::pair<std::string, db::Value>>& cells) {
  auto columns = std::make_shared<db::Columns>();
  std::vector<db::Value> values;
  for (const auto& [name, value] : cells) {
    columns->names.push_back(name);
    values.push_back(value);
  }
  return db::Row(std::move(columns), std::move(values));
}

}  // namespace tavrin::test_support
