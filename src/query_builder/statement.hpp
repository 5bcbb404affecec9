// A small statement builder: select, insert, update and delete statements
// made of quoted identifiers, bound values and fixed SQL text, rendered per
// backend by render.hpp. Values never enter the SQL text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/value.hpp"

namespace tavrin::query_builder {

// A column name, optionally qualified by its table.
struct Ident {
  std::string table;
  std::string name;
};

Ident col(std::string_view name);
Ident col(std::string_view table, std::string_view name);

// A piece of SQL: fixed text, identifiers and bound values, in order.
class Fragment {
 public:
  struct Text {
    std::string sql;
  };
  struct LikeEscape {};  // ESCAPE with the backslash, written so every SQL mode reads it alike
  using Part = std::variant<Text, Ident, db::Value, LikeEscape>;

  Fragment() = default;
  Fragment(Ident ident) { ident_(std::move(ident)); }  // NOLINT: a column is a fragment

  Fragment& sql(std::string_view text);
  Fragment& ident_(Ident ident);
  Fragment& bind(db::Value value);
  Fragment& like_escape();
  Fragment& append(const Fragment& other);

  const std::vector<Part>& parts() const { return parts_; }
  bool empty() const { return parts_.empty(); }

 private:
  std::vector<Part> parts_;
};

Fragment raw(std::string_view sql);

// Conditions.
Fragment eq(Ident column, db::Value value);
Fragment ne(Ident column, db::Value value);
Fragment lt(Ident column, db::Value value);
Fragment le(Ident column, db::Value value);
Fragment gt(Ident column, db::Value value);
Fragment ge(Ident column, db::Value value);
Fragment eq_col(Ident left, Ident right);
Fragment is_null(Ident column);
Fragment is_not_null(Ident column);
// `column IN (...)`; an empty list matches nothing.
Fragment in(Ident column, std::span<const std::int64_t> values);
Fragment in(Ident column, std::span<const std::string> values);
// `column LIKE pattern ESCAPE '\'`; see escape_like.
Fragment like(Ident column, std::string pattern);
Fragment any_of(std::vector<Fragment> conditions);  // OR, parenthesised
Fragment all_of(std::vector<Fragment> conditions);  // AND, parenthesised

// Escapes `%`, `_` and the backslash for a LIKE pattern with the backslash escape.
std::string escape_like(std::string_view text);

enum class Lock { None, ForUpdate, ForUpdateSkipLocked };
enum class Order { Asc, Desc };

struct Join {
  std::string table;
  Fragment on;
};

struct Select {
  std::string table;
  std::vector<Fragment> columns;  // empty: all columns
  bool distinct = false;
  std::vector<Join> joins;        // INNER JOINs
  std::vector<Fragment> where;    // joined with AND
  std::vector<Ident> group_by;
  std::vector<std::pair<Ident, Order>> order_by;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  // Written only on PostgreSQL and MySQL; SQLite locks the whole database.
  Lock lock = Lock::None;

  static Select from(std::string table) {
    Select s;
    s.table = std::move(table);
    return s;
  }
  Select& column(Fragment c) {
    columns.push_back(std::move(c));
    return *this;
  }
  Select& inner_join(std::string joined, Fragment on) {
    joins.push_back({std::move(joined), std::move(on)});
    return *this;
  }
  Select& and_where(Fragment c) {
    where.push_back(std::move(c));
    return *this;
  }
  Select& order(Ident c, Order o = Order::Asc) {
    order_by.emplace_back(std::move(c), o);
    return *this;
  }
  Select& group(Ident c) {
    group_by.push_back(std::move(c));
    return *this;
  }
  Select& limit_to(std::uint64_t n) {
    limit = n;
    return *this;
  }
  Select& offset_by(std::uint64_t n) {
    offset = n;
    return *this;
  }
  Select& locked(Lock l) {
    lock = l;
    return *this;
  }
};

// What an insert does when a unique key is already taken.
enum class OnConflict { Fail, DoNothing };

struct Insert {
  std::string table;
  std::vector<std::string> columns;
  std::vector<db::Value> values;  // row after row, columns.size() values each
  // "*" or one column; written on PostgreSQL and SQLite, never on MySQL.
  std::optional<std::string> returning;
  OnConflict on_conflict = OnConflict::Fail;
  // The unique columns a DoNothing conflict is about (PostgreSQL and SQLite).
  std::vector<std::string> conflict_columns;

  static Insert into(std::string table, std::vector<std::string> columns) {
    Insert i;
    i.table = std::move(table);
    i.columns = std::move(columns);
    return i;
  }
  Insert& row(std::initializer_list<db::Value> row_values) {
    values.insert(values.end(), row_values.begin(), row_values.end());
    return *this;
  }
  std::size_t row_count() const { return columns.empty() ? 0 : values.size() / columns.size(); }
};

struct Update {
  std::string table;
  std::vector<std::pair<std::string, Fragment>> sets;
  std::vector<Fragment> where;

  static Update table_(std::string table) {
    Update u;
    u.table = std::move(table);
    return u;
  }
  Update& set(std::string column, db::Value value) {
    sets.emplace_back(std::move(column), Fragment().bind(std::move(value)));
    return *this;
  }
  Update& set_expr(std::string column, Fragment expr) {
    sets.emplace_back(std::move(column), std::move(expr));
    return *this;
  }
  Update& and_where(Fragment c) {
    where.push_back(std::move(c));
    return *this;
  }
};

struct Delete {
  std::string table;
  std::vector<Fragment> where;

  static Delete from(std::string table) {
    Delete d;
    d.table = std::move(table);
    return d;
  }
  Delete& and_where(Fragment c) {
    where.push_back(std::move(c));
    return *this;
  }
};

}  // namespace tavrin::query_builder
