/*
 * Refuses, on PostgreSQL only, a job's class name, queue name or concurrency key that holds a NUL
 * character, before anything is written; any other database kind returns at once.
 */
#include "core/storable_text.hpp"

#include <fmt/format.h>

#include "error/error.hpp"

namespace tavrin::core {
namespace {

// Throws InvalidArgument naming the field when a NUL appears anywhere in the text; an empty text
// passes.
void require_no_nul(std::string_view field, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return;
  throw TavrinError::invalid_argument(
      fmt::format("{} contains U+0000 (NUL), which PostgreSQL cannot store", field));
}

}  // namespace

void require_storable_texts(database_url::DatabaseKind kind, std::string_view class_name,
                            std::string_view queue_name, const std::optional<std::string>& concurrency_key) {
  if (kind != database_url::DatabaseKind::PostgreSql) return;
  require_no_nul("class name", class_name);
  require_no_nul("queue name", queue_name);
  if (concurrency_key) require_no_nul("concurrency key", *concurrency_key);
}

}  // namespace tavrin::core
