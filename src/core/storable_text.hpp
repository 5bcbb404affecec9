// Texts of a job that its database must be able to store as given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database_url/database_url.hpp"

namespace tavrin::core {

// On PostgreSQL, whose text cannot hold U+0000 (a bound value ends at it, so
// "a\0b" would be stored as "a" and two keys would meet), a class name, queue
// name or concurrency key containing it is refused with TavrinError
// (InvalidArgument) before anything is stored. The other databases keep it.
// The arguments document is not concerned: JSON writes the character as an escape.
void require_storable_texts(database_url::DatabaseKind kind, std::string_view class_name,
                            std::string_view queue_name, const std::optional<std::string>& concurrency_key);

}  // namespace tavrin::core
