/*
 * Writes identifiers in backend-specific quotes and writes bind placeholders. Only PostgreSQL
 * numbers its placeholders; the other backends repeat "?".
 */
#include "db/quote.hpp"

#include <fmt/format.h>

namespace tavrin::db {

void append_quoted_ident(std::string& out, Backend backend, std::string_view name) {
  const char q = backend == Backend::MySql ? '`' : '"';
  out.push_back(q);
  for (char c : name) {
    // Doubling the quote character keeps the name a single identifier: a"b becomes "a""b".
    if (c == q) out.push_back(q);
    out.push_back(c);
  }
  out.push_back(q);
}

std::string quote_ident(Backend backend, std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  append_quoted_ident(out, backend, name);
  return out;
}

void append_placeholder(std::string& out, Backend backend, std::size_t index) {
  if (backend == Backend::Postgres) {
    fmt::format_to(std::back_inserter(out), "${}", index);
  } else {
    out.push_back('?');
  }
}

}  // namespace tavrin::db
