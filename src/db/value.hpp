// Bound parameters and result cells.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::db {

// A UTC date-time without zone, to the microsecond (what PostgreSQL keeps).
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp now_utc();

// "YYYY-MM-DD HH:MM:SS.ffffff": SQLite stores this form, so text order is time order.
std::string format_timestamp(Timestamp ts);
// Accepts "YYYY-MM-DD[ T]HH:MM:SS[.fraction][Z|+00[:00]]" and a bare date.
std::optional<Timestamp> parse_timestamp(std::string_view text);

struct Null {
  bool operator==(const Null&) const = default;
};

using Value = std::variant<Null, bool, std::int64_t, double, std::string, Timestamp>;
using Params = std::vector<Value>;

// Optional values bind NULL when empty.
template <typename T>
Value nullable(const std::optional<T>& v) {
  if (!v) return Null{};
  return Value(*v);
}

inline bool is_null(const Value& v) { return std::holds_alternative<Null>(v); }

}  // namespace tavrin::db
