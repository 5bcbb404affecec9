// The one place that writes SQL identifiers.
#pragma once

#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace tavrin::db {

// `name` in backquotes on MySQL, double quotes elsewhere; an embedded quote
// character is doubled.
std::string quote_ident(Backend backend, std::string_view name);

// Appends the quoted identifier to `out` (for statement renderers).
void append_quoted_ident(std::string& out, Backend backend, std::string_view name);

// The placeholder of the `index`-th (1-based) bound value: "$1" on PostgreSQL, "?" elsewhere.
void append_placeholder(std::string& out, Backend backend, std::size_t index);

// The largest number of values one statement may bind.
constexpr std::size_t max_bind_values(Backend backend) {
  return backend == Backend::Sqlite ? 999 : 65535;
}

}  // namespace tavrin::db
