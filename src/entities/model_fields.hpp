// One field list per record drives both its row decoder and its debug text,
// so the eight records share one implementation of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "db/row.hpp"
#include "db/value.hpp"
#include "entities/debug_value.hpp"

namespace tavrin::entities {

template <typename Model, typename T>
struct Field {
  std::string_view name;  // also the column name
  T Model::*member;
};

template <typename Model, typename T>
constexpr Field<Model, T> field(std::string_view name, T Model::*member) {
  return {name, member};
}

namespace detail {

// Required reads throw db::DbError(Decode) on NULL; optional ones give nullopt.
inline void read_column(const db::Row& row, std::string_view c, std::int64_t& out) { out = row.get_i64(c); }
inline void read_column(const db::Row& row, std::string_view c, std::int32_t& out) { out = row.get_i32(c); }
inline void read_column(const db::Row& row, std::string_view c, std::string& out) { out = row.get_string(c); }
inline void read_column(const db::Row& row, std::string_view c, db::Timestamp& out) { out = row.get_timestamp(c); }
inline void read_column(const db::Row& row, std::string_view c, std::optional<std::int64_t>& out) { out = row.get_opt_i64(c); }
inline void read_column(const db::Row& row, std::string_view c, std::optional<std::string>& out) { out = row.get_opt_string(c); }
inline void read_column(const db::Row& row, std::string_view c, std::optional<db::Timestamp>& out) { out = row.get_opt_timestamp(c); }

}  // namespace detail

// Reads each field from the column named prefix + field name, in field order;
// the first failure is thrown and no partial record escapes. Columns that no
// field names are ignored.
template <typename Model, typename... Fields>
Model decode_row(const db::Row& row, std::string_view prefix, const std::tuple<Fields...>& fields) {
  Model model{};
  std::string prefixed;
  auto column = [&](std::string_view name) -> std::string_view {
    if (prefix.empty()) return name;
    prefixed.assign(prefix).append(name);
    return prefixed;
  };
  std::apply([&](const auto&... f) { (detail::read_column(row, column(f.name), model.*(f.member)), ...); },
             fields);
  return model;
}

// "Model { id: 1, name: \"x\", when: None }"
template <typename Model, typename... Fields>
std::string debug_text(const Model& model, const std::tuple<Fields...>& fields) {
  std::string out = "Model { ";
  std::string_view separator;
  std::apply(
      [&](const auto&... f) {
        ((out += separator, out += f.name, out += ": ", append_debug(out, model.*(f.member)),
          separator = ", "),
         ...);
      },
      fields);
  out += " }";
  return out;
}

}  // namespace tavrin::entities
