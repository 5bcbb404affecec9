/*
 * Implements Fragment's append-only part list and the helpers that build conditions from it. Every
 * condition starts from its column as an Ident part and then adds fixed text and bound values, so
 * column names reach the renderer for quoting and values reach it as parameters. Fragment::sql
 * merges new text into a trailing Text part, keeping each run of text as one part. append reuses
 * that merge when splicing one fragment into another.
 */
#include "query_builder/statement.hpp"

namespace tavrin::query_builder {

Ident col(std::string_view name) { return Ident{{}, std::string(name)}; }
Ident col(std::string_view table, std::string_view name) { return Ident{std::string(table), std::string(name)}; }

Fragment& Fragment::sql(std::string_view text) {
  if (!parts_.empty()) {
    // For example, sql(" IN (") after a Text of "x" gives the single Text "x IN (" rather than two
    // parts.
    if (auto* t = std::get_if<Text>(&parts_.back())) {
      t->sql.append(text);
      return *this;
    }
  }
  parts_.emplace_back(Text{std::string(text)});
  return *this;
}

Fragment& Fragment::ident_(Ident ident) {
  parts_.emplace_back(std::move(ident));
  return *this;
}

Fragment& Fragment::bind(db::Value value) {
  parts_.emplace_back(std::move(value));
  return *this;
}

Fragment& Fragment::like_escape() {
  parts_.emplace_back(LikeEscape{});
  return *this;
}

Fragment& Fragment::append(const Fragment& other) {
  for (const auto& p : other.parts_) {
    if (const auto* t = std::get_if<Text>(&p)) {
      sql(t->sql);
    } else {
      // Identifiers, values and escape markers are copied in order. Placeholder numbers come only
      // at render time, so spliced values are numbered by their place in the combined fragment.
      parts_.push_back(p);
    }
  }
  return *this;
}

Fragment raw(std::string_view text) { return Fragment().sql(text); }

namespace {

Fragment compare(Ident column, std::string_view op, db::Value value) {
  Fragment f(std::move(column));
  f.sql(op).bind(std::move(value));
  return f;
}

template <typename T>
Fragment in_list(Ident column, std::span<const T> values) {
  // An empty IN () is not valid SQL, so the always-false 1 = 0 matches nothing and binds no value.
  if (values.empty()) return raw("1 = 0");
  Fragment f(std::move(column));
  f.sql(" IN (");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) f.sql(", ");
    f.bind(values[i]);
  }
  f.sql(")");
  return f;
}

Fragment joined(std::vector<Fragment> conditions, std::string_view separator) {
  Fragment f;
  // The parentheses keep an OR group whole when the renderer joins where items with AND.
  f.sql("(");
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i) f.sql(separator);
    f.append(conditions[i]);
  }
  f.sql(")");
  return f;
}

}  // namespace

Fragment eq(Ident c, db::Value v) { return compare(std::move(c), " = ", std::move(v)); }
Fragment ne(Ident c, db::Value v) { return compare(std::move(c), " <> ", std::move(v)); }
Fragment lt(Ident c, db::Value v) { return compare(std::move(c), " < ", std::move(v)); }
Fragment le(Ident c, db::Value v) { return compare(std::move(c), " <= ", std::move(v)); }
Fragment gt(Ident c, db::Value v) { return compare(std::move(c), " > ", std::move(v)); }
Fragment ge(Ident c, db::Value v) { return compare(std::move(c), " >= ", std::move(v)); }

Fragment eq_col(Ident left, Ident right) {
  Fragment f(std::move(left));
  f.sql(" = ").ident_(std::move(right));
  return f;
}

Fragment is_null(Ident c) {
  Fragment f(std::move(c));
  return f.sql(" IS NULL");
}

Fragment is_not_null(Ident c) {
  Fragment f(std::move(c));
  return f.sql(" IS NOT NULL");
}

Fragment in(Ident c, std::span<const std::int64_t> values) { return in_list(std::move(c), values); }
Fragment in(Ident c, std::span<const std::string> values) { return in_list(std::move(c), values); }

Fragment like(Ident c, std::string pattern) {
  Fragment f(std::move(c));
  // The escape marker follows the pattern, so it renders as ESCAPE with the backend's spelling of
  // backslash.
  f.sql(" LIKE ").bind(std::move(pattern)).like_escape();
  return f;
}

Fragment any_of(std::vector<Fragment> conditions) { return joined(std::move(conditions), " OR "); }
Fragment all_of(std::vector<Fragment> conditions) { return joined(std::move(conditions), " AND "); }

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    // For example, 50%_off becomes 50\%\_off, which matches those characters literally.
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace tavrin::query_builder
