// Renders built statements into SQL text and bound values for one backend.
#pragma once

#include <string>

#include "db/connection.hpp"
#include "db/value.hpp"
#include "query_builder/statement.hpp"

namespace tavrin::query_builder {

struct Rendered {
  std::string sql;
  db::Params params;
};

Rendered build_select_sql(db::Backend backend, const Select& statement);
Rendered build_insert_sql(db::Backend backend, const Insert& statement);
Rendered build_update_sql(db::Backend backend, const Update& statement);
Rendered build_delete_sql(db::Backend backend, const Delete& statement);

// Renders one fragment; placeholders continue after those already in `out`.
void render_fragment(db::Backend backend, const Fragment& fragment, Rendered& out);

std::string quote_identifier(db::Backend backend, std::string_view name);

}  // namespace tavrin::query_builder
