/*
 * Checks every table name of a config against the backend. A name holding a NUL byte is refused,
 * and so is a name that is longer than the backend's limit, measured in that backend's own unit.
 * The first name that fails throws, and the names after it are not looked at.
 */
#include "query_builder/table_name_check.hpp"

#include <fmt/format.h>

#include "error/error.hpp"
#include "query_builder/identifier_length.hpp"

namespace tavrin::query_builder {

void check_table_names(db::Backend backend, const TableConfig& tables) {
  // When the backend has no known limit, only the NUL check applies to each name.
  const std::optional<std::size_t> limit = max_identifier_length(backend);
  for (const std::string_view name : tables.names()) {
    if (name.find('\0') != std::string_view::npos)
      throw TavrinError::invalid_argument("table_name_prefix must not contain a NUL character");
    const std::size_t length = identifier_length(backend, name);
    if (limit && length > *limit) {
      throw TavrinError::invalid_argument(
          fmt::format("table_name_prefix is too long for {}: the table name '{}' would have {} {}, the limit is {}",
                      db::backend_name(backend), name, length, identifier_length_unit(backend), *limit));
    }
  }
}

}  // namespace tavrin::query_builder
