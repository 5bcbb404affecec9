/*
 * Converts Row cells to C++ types, looking them up by column name or by index. Each to_* helper
 * returns nullopt for NULL and throws DbError(Decode) for a value it cannot convert. The
 * non-optional getters wrap the helper in required(), which turns nullopt into a null error.
 * Integer conversion is lenient, accepting booleans, fully numeric text and whole doubles.
 */
#include "db/row.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "db/error.hpp"

namespace tavrin::db {

// Linear scan that returns the first match, so the earliest of any duplicate names wins; -1 means
// no such column.
int Columns::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

namespace {

[[noreturn]] void type_error(std::string_view column, std::string_view wanted) {
  throw DbError(ErrorKind::Decode,
                fmt::format("error occurred while decoding column \"{}\": expected {}", column, wanted));
}

[[noreturn]] void null_error(std::string_view column) {
  throw DbError(ErrorKind::Decode,
                fmt::format("A null value was encountered while decoding \"{}\"", column));
}

std::optional<std::int64_t> to_i64(const Value& v, std::string_view column) {
  if (is_null(v)) return std::nullopt;
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto p = std::get_if<bool>(&v)) return *p ? 1 : 0;
  if (auto p = std::get_if<std::string>(&v)) {
    // MySQL reports DECIMAL aggregates (SUM, COUNT over views) as text.
    std::int64_t out;
    // from_chars must consume the whole string. "12abc" or " 12" falls through to the type error
    // instead of yielding 12.
    auto [ptr, ec] = std::from_chars(p->data(), p->data() + p->size(), out);
    if (ec == std::errc{} && ptr == p->data() + p->size()) return out;
  }
  // A double is accepted only when it is whole: 3.0 gives 3, while 3.5 or NaN is a type error.
  if (auto p = std::get_if<double>(&v); p && std::trunc(*p) == *p) return static_cast<std::int64_t>(*p);
  type_error(column, "an integer");
}

std::optional<double> to_f64(const Value& v, std::string_view column) {
  if (is_null(v)) return std::nullopt;
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::string>(&v)) {
    double out;
    // Text is accepted only when it is wholly numeric; for example, "2.50" gives 2.5.
    auto [ptr, ec] = std::from_chars(p->data(), p->data() + p->size(), out);
    if (ec == std::errc{} && ptr == p->data() + p->size()) return out;
  }
  type_error(column, "a number");
}

std::optional<bool> to_bool(const Value& v, std::string_view column) {
  if (is_null(v)) return std::nullopt;
  if (auto p = std::get_if<bool>(&v)) return *p;
  // Any nonzero integer is true. Text cells are not converted and raise a type error.
  if (auto p = std::get_if<std::int64_t>(&v)) return *p != 0;
  type_error(column, "a boolean");
}

std::optional<std::string> to_string(const Value& v, std::string_view column) {
  if (is_null(v)) return std::nullopt;
  if (auto p = std::get_if<std::string>(&v)) return *p;
  type_error(column, "text");
}

std::optional<Timestamp> to_timestamp(const Value& v, std::string_view column) {
  if (is_null(v)) return std::nullopt;
  if (auto p = std::get_if<Timestamp>(&v)) return *p;
  if (auto p = std::get_if<std::string>(&v)) {
    // Text that parse_timestamp rejects raises a type error rather than returning nullopt, which
    // callers would read as NULL.
    if (auto ts = parse_timestamp(*p)) return ts;
  }
  type_error(column, "a date-time");
}

// Turns a converter's nullopt into a Decode error that names the column.
template <typename T>
T required(std::optional<T> v, std::string_view column) {
  if (!v) null_error(column);
  return std::move(*v);
}

}  // namespace

const Value& Row::at(std::string_view column) const {
  const int i = columns_->index_of(column);
  if (i < 0) throw DbError(ErrorKind::Decode, fmt::format("no column found for name: {}", column));
  return cells_[static_cast<std::size_t>(i)];
}

std::int64_t Row::get_i64(std::string_view c) const { return required(to_i64(at(c), c), c); }
double Row::get_f64(std::string_view c) const { return required(to_f64(at(c), c), c); }
bool Row::get_bool(std::string_view c) const { return required(to_bool(at(c), c), c); }
std::string Row::get_string(std::string_view c) const { return required(to_string(at(c), c), c); }
Timestamp Row::get_timestamp(std::string_view c) const { return required(to_timestamp(at(c), c), c); }
// Goes through get_opt_i32, so the 32-bit range check runs before required() rejects NULL.
std::int32_t Row::get_i32(std::string_view c) const { return required(get_opt_i32(c), c); }

std::optional<std::int64_t> Row::get_opt_i64(std::string_view c) const { return to_i64(at(c), c); }
std::optional<double> Row::get_opt_f64(std::string_view c) const { return to_f64(at(c), c); }
std::optional<bool> Row::get_opt_bool(std::string_view c) const { return to_bool(at(c), c); }
std::optional<std::string> Row::get_opt_string(std::string_view c) const { return to_string(at(c), c); }
std::optional<Timestamp> Row::get_opt_timestamp(std::string_view c) const {
  return to_timestamp(at(c), c);
}

std::optional<std::int32_t> Row::get_opt_i32(std::string_view c) const {
  auto v = to_i64(at(c), c);
  if (!v) return std::nullopt;
  // The range is checked before narrowing: 3000000000 fits in int64 but exceeds INT32_MAX, so it
  // is rejected instead of wrapping.
  if (*v < INT32_MIN || *v > INT32_MAX) type_error(c, "a 32-bit integer");
  return static_cast<std::int32_t>(*v);
}

std::int64_t Row::get_i64(std::size_t index) const {
  // Errors name the column when the index has a name, otherwise the number itself. cells_.at still
  // throws std::out_of_range for an index that is past the end.
  const std::string name = index < columns_->names.size() ? columns_->names[index] : std::to_string(index);
  return required(to_i64(cells_.at(index), name), name);
}

std::optional<std::string> Row::get_opt_string(std::size_t index) const {
  return to_string(cells_.at(index), std::to_string(index));
}

}  // namespace tavrin::db
