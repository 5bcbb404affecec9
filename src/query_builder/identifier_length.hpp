// How long a table or index name may be on each backend.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace tavrin::query_builder {

// PostgreSQL counts bytes (63), MySQL characters (64); SQLite has no limit.
std::optional<std::size_t> max_identifier_length(db::Backend backend);

// `name` measured the way `backend` measures it.
std::size_t identifier_length(db::Backend backend, std::string_view name);

// "bytes" or "characters".
std::string_view identifier_length_unit(db::Backend backend);

// `name` when it fits; else its head cut to fit, then "_" and eight hex digits
// of a hash of the whole name, so two long names that share a head stay apart
// and the same name always gets the same short form.
std::string fit_identifier(db::Backend backend, std::string name);

}  // namespace tavrin::query_builder
