/*
 * Turns the builder's Select, Insert, Update and Delete structs into SQL text plus a matching list
 * of bound values for one backend. Each build function drives a private Writer that appends quoted
 * identifiers, fixed text and placeholders to a single Rendered, so a placeholder's number always
 * equals its value's position in params. Writer::fragment delegates to render_fragment, which
 * walks a Fragment's parts with the same rules, so numbering stays continuous across fragments.
 * The backend differences in locking clauses, OFFSET without LIMIT, conflict handling and
 * RETURNING are all settled in this file.
 */
#include "query_builder/render.hpp"

#include <algorithm>
#include <limits>

#include "db/quote.hpp"

namespace tavrin::query_builder {

using db::Backend;

std::string quote_identifier(Backend backend, std::string_view name) { return db::quote_ident(backend, name); }

namespace {

// Builds one statement. Every method returns *this so a clause reads as one chain, and take()
// moves the result out, so each build function starts a fresh Writer.
class Writer {
 public:
  explicit Writer(Backend backend) : backend_(backend) { out_.sql.reserve(160); }

  Writer& text(std::string_view s) {
    out_.sql.append(s);
    return *this;
  }
  Writer& name(std::string_view n) {
    db::append_quoted_ident(out_.sql, backend_, n);
    return *this;
  }
  Writer& ident(const Ident& id) {
    if (!id.table.empty()) name(id.table).text(".");
    return name(id.name);
  }
  // Pushes the value first and then writes the placeholder for the new size, so the first value
  // gets number 1, the second number 2, and so on.
  Writer& value(db::Value v) {
    out_.params.push_back(std::move(v));
    db::append_placeholder(out_.sql, backend_, out_.params.size());
    return *this;
  }
  Writer& fragment(const Fragment& f) {
    render_fragment(backend_, f, out_);
    return *this;
  }
  Writer& where(const std::vector<Fragment>& conditions) {
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      text(i ? " AND " : " WHERE ");
      fragment(conditions[i]);
    }
    return *this;
  }
  // A count past the signed range binds as its largest value, never a negative one.
  Writer& count(std::uint64_t n) {
    // For example, a limit of 2^64-1 binds as 9223372036854775807 rather than wrapping to -1.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value(static_cast<std::int64_t>(std::min(n, kMax)));
  }

  Rendered take() { return std::move(out_); }

 private:
  Backend backend_;
  Rendered out_;
};

}  // namespace

void render_fragment(Backend backend, const Fragment& fragment, Rendered& out) {
  // Each part becomes text, a quoted identifier, a placeholder or the escape clause. The final
  // else branch can only be LikeEscape, because Part has four alternatives.
  for (const auto& part : fragment.parts()) {
    if (const auto* t = std::get_if<Fragment::Text>(&part)) {
      out.sql.append(t->sql);
    } else if (const auto* id = std::get_if<Ident>(&part)) {
      if (!id->table.empty()) {
        db::append_quoted_ident(out.sql, backend, id->table);
        out.sql.push_back('.');
      }
      db::append_quoted_ident(out.sql, backend, id->name);
    } else if (const auto* v = std::get_if<db::Value>(&part)) {
      // The value is copied, not moved, because the fragment is const and may be rendered again.
      out.params.push_back(*v);
      db::append_placeholder(out.sql, backend, out.params.size());
    } else {
      // CHAR(92) is a backslash whatever MySQL's NO_BACKSLASH_ESCAPES says.
      out.sql.append(backend == Backend::MySql ? " ESCAPE CHAR(92)" : " ESCAPE '\\'");
    }
  }
}

Rendered build_select_sql(Backend backend, const Select& s) {
  Writer w(backend);
  w.text(s.distinct ? "SELECT DISTINCT " : "SELECT ");
  // An empty column list selects every column.
  if (s.columns.empty()) {
    w.text("*");
  } else {
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
      if (i) w.text(", ");
      w.fragment(s.columns[i]);
    }
  }
  w.text(" FROM ").name(s.table);
  for (const auto& join : s.joins) w.text(" INNER JOIN ").name(join.table).text(" ON ").fragment(join.on);
  w.where(s.where);
  for (std::size_t i = 0; i < s.group_by.size(); ++i) w.text(i ? ", " : " GROUP BY ").ident(s.group_by[i]);
  for (std::size_t i = 0; i < s.order_by.size(); ++i) {
    w.text(i ? ", " : " ORDER BY ").ident(s.order_by[i].first);
    w.text(s.order_by[i].second == Order::Asc ? " ASC" : " DESC");
  }
  if (s.limit) w.text(" LIMIT ").count(*s.limit);
  if (s.offset) {
    // MySQL and SQLite accept OFFSET only after a LIMIT.
    if (!s.limit && backend != Backend::Postgres)
      w.text(backend == Backend::MySql ? " LIMIT 18446744073709551615" : " LIMIT -1");
    w.text(" OFFSET ").count(*s.offset);
  }
  if (backend != Backend::Sqlite) {
    if (s.lock == Lock::ForUpdate) w.text(" FOR UPDATE");
    if (s.lock == Lock::ForUpdateSkipLocked) w.text(" FOR UPDATE SKIP LOCKED");
  }
  return w.take();
}

Rendered build_insert_sql(Backend backend, const Insert& s) {
  Writer w(backend);
  w.text("INSERT INTO ").name(s.table).text(" (");
  for (std::size_t i = 0; i < s.columns.size(); ++i) {
    if (i) w.text(", ");
    w.name(s.columns[i]);
  }
  w.text(") VALUES ");
  // values holds the rows one after another, so row r, column c sits at r * width + c. With 3
  // columns, row 1's second value is values[4].
  const std::size_t width = s.columns.size();
  for (std::size_t r = 0; r < s.row_count(); ++r) {
    w.text(r ? ", (" : "(");
    for (std::size_t c = 0; c < width; ++c) {
      if (c) w.text(", ");
      w.value(s.values[r * width + c]);
    }
    w.text(")");
  }
  if (s.on_conflict == OnConflict::DoNothing) {
    if (backend == Backend::MySql) {
      // Tolerates only the duplicate key: unlike INSERT IGNORE, every other
      // error still fails the statement. Assigning a column to itself changes nothing.
      w.text(" ON DUPLICATE KEY UPDATE ").name(s.columns.front()).text(" = ").name(s.columns.front());
    } else {
      // Without conflict_columns this renders as plain ON CONFLICT DO NOTHING, which covers a
      // conflict on any unique key.
      w.text(" ON CONFLICT");
      if (!s.conflict_columns.empty()) {
        w.text(" (");
        for (std::size_t i = 0; i < s.conflict_columns.size(); ++i) {
          if (i) w.text(", ");
          w.name(s.conflict_columns[i]);
        }
        w.text(")");
      }
      w.text(" DO NOTHING");
    }
  }
  // On MySQL a requested RETURNING is dropped without notice.
  if (s.returning && backend != Backend::MySql) {
    w.text(" RETURNING ");
    // The star is written raw; quoting it would name a column called *.
    if (*s.returning == "*") {
      w.text("*");
    } else {
      w.name(*s.returning);
    }
  }
  return w.take();
}

Rendered build_update_sql(Backend backend, const Update& s) {
  Writer w(backend);
  w.text("UPDATE ").name(s.table).text(" SET ");
  for (std::size_t i = 0; i < s.sets.size(); ++i) {
    if (i) w.text(", ");
    w.name(s.sets[i].first).text(" = ").fragment(s.sets[i].second);
  }
  // An empty where list writes no WHERE, so the update touches every row of the table.
  w.where(s.where);
  return w.take();
}

Rendered build_delete_sql(Backend backend, const Delete& s) {
  Writer w(backend);
  w.text("DELETE FROM ").name(s.table);
  // As with update, an empty where list deletes every row.
  w.where(s.where);
  return w.take();
}

}  // namespace tavrin::query_builder
