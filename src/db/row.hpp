// Result rows, read by column name with typed getters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.hpp"

namespace tavrin::db {

struct Columns {
  std::vector<std::string> names;
  // Position of `name`, or -1.
  int index_of(std::string_view name) const;
};

class Row {
 public:
  Row(std::shared_ptr<const Columns> columns, std::vector<Value> cells)
      : columns_(std::move(columns)), cells_(std::move(cells)) {}

  std::size_t size() const { return cells_.size(); }
  const std::vector<std::string>& column_names() const { return columns_->names; }
  const Value& at(std::size_t index) const { return cells_.at(index); }
  // Throws DbError(Decode) when the column is missing.
  const Value& at(std::string_view column) const;
  bool is_null(std::string_view column) const { return db::is_null(at(column)); }

  // Required getters fail with DbError(Decode) on NULL:
  // "A null value was encountered while decoding \"column\"".
  std::int64_t get_i64(std::string_view column) const;
  std::int32_t get_i32(std::string_view column) const;
  double get_f64(std::string_view column) const;
  bool get_bool(std::string_view column) const;
  std::string get_string(std::string_view column) const;
  Timestamp get_timestamp(std::string_view column) const;

  std::optional<std::int64_t> get_opt_i64(std::string_view column) const;
  std::optional<std::int32_t> get_opt_i32(std::string_view column) const;
  std::optional<double> get_opt_f64(std::string_view column) const;
  std::optional<bool> get_opt_bool(std::string_view column) const;
  std::optional<std::string> get_opt_string(std::string_view column) const;
  std::optional<Timestamp> get_opt_timestamp(std::string_view column) const;

  // Positional reads, for single-column statements (counts, ids).
  std::int64_t get_i64(std::size_t index) const;
  std::optional<std::string> get_opt_string(std::size_t index) const;

 private:
  std::shared_ptr<const Columns> columns_;
  std::vector<Value> cells_;
};

using Rows = std::vector<Row>;

struct ExecResult {
  std::uint64_t rows_affected = 0;
  // The auto-increment id of the last inserted row (MySQL, SQLite); 0 when none.
  std::int64_t last_insert_id = 0;
};

}  // namespace tavrin::db
