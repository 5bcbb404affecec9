// The names the schema gives its indexes, for statements that must name one.
#pragma once

#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace tavrin::query_builder {

// "idx_{table}_{suffix}", fitted to the backend's identifier length.
std::string index_name(db::Backend backend, std::string_view table, std::string_view suffix);

}  // namespace tavrin::query_builder
