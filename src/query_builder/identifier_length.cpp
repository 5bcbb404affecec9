/*
 * Measures, limits and shortens table and index names per backend. PostgreSQL names are counted in
 * bytes, MySQL names in UTF-8 characters, and SQLite names are unbounded. fit_identifier combines
 * the limit, the measure and a head cut to fit into a short name that depends only on the input
 * name.
 */
#include "query_builder/identifier_length.hpp"

#include <fmt/format.h>

#include "utils/stable_hash.hpp"
#include "utils/utf8.hpp"

namespace tavrin::query_builder {
namespace {

// Subtracted from the limit so head plus suffix still fits: on PostgreSQL the head gets 63 - 9 =
// 54 bytes.
constexpr std::size_t kHashSuffixLength = 9;  // "_" and eight hex digits

// The longest head of `name` that measures at most `limit`, cut between characters.
std::string_view head_within(db::Backend backend, std::string_view name, std::size_t limit) {
  // Other backends count bytes, so a byte-limited cut is enough there.
  if (backend != db::Backend::MySql) return clip_utf8(name, limit);
  std::size_t end = 0;
  // Each step decodes one character and advances `end` by its byte length, stopping at `limit`
  // characters or at the end of the name.
  for (std::size_t characters = 0; end < name.size() && characters < limit; ++characters)
    end += decode_utf8(name, end).length;
  return name.substr(0, end);
}

}  // namespace

std::optional<std::size_t> max_identifier_length(db::Backend backend) {
  switch (backend) {
    case db::Backend::Postgres: return 63;
    case db::Backend::MySql: return 64;
    case db::Backend::Sqlite: return std::nullopt;
  }
  // Reached only if `backend` holds a value outside the listed enumerators.
  return std::nullopt;
}

std::size_t identifier_length(db::Backend backend, std::string_view name) {
  if (backend != db::Backend::MySql) return name.size();
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < name.size(); pos += decode_utf8(name, pos).length) ++characters;
  return characters;
}

std::string_view identifier_length_unit(db::Backend backend) {
  return backend == db::Backend::MySql ? "characters" : "bytes";
}

std::string fit_identifier(db::Backend backend, std::string name) {
  const std::optional<std::size_t> limit = max_identifier_length(backend);
  if (!limit || identifier_length(backend, name) <= *limit) return name;
  // The 64-bit hash is cut to 32 bits so that "{:08x}" yields exactly eight zero-padded hex
  // digits.
  const auto hash = static_cast<std::uint32_t>(utils::stable_hash(name));
  return fmt::format("{}_{:08x}", head_within(backend, name, *limit - kHashSuffixLength), hash);
}

}  // namespace tavrin::query_builder
