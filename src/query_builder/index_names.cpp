/*
 * Derives index names from the table name and a suffix, passing the result through fit_identifier
 * so that a long table name still gives a name within the backend's limit.
 */
#include "query_builder/index_names.hpp"

#include <fmt/format.h>

#include "query_builder/identifier_length.hpp"

namespace tavrin::query_builder {

std::string index_name(db::Backend backend, std::string_view table, std::string_view suffix) {
  return fit_identifier(backend, fmt::format("idx_{}_{}", table, suffix));
}

}  // namespace tavrin::query_builder
