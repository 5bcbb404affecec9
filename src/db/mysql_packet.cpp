#include "db/mysql_packet.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace tavrin::db {
namespace {

// A length-encoded integer's own bytes.
std::size_t length_prefix_bytes(std::size_t n) {
  if (n < 251) return 1;
  if (n < (std::size_t{1} << 16)) return 3;
  if (n < (std::size_t{1} << 24)) return 4;
  return 9;
}

std::size_t value_bytes(const Value& value) {
  return std::visit(
      [](const auto& x) -> std::size_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) return 0;
        else if constexpr (std::is_same_v<T, bool>) return 1;
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) return 8;
        else if constexpr (std::is_same_v<T, std::string>) return length_prefix_bytes(x.size()) + x.size();
        else return 12;  // a date-time: its length byte and at most 11 bytes
      },
      value);
}

}  // namespace

std::size_t statement_packet_bytes(std::string_view sql, const Params& params) {
  // Command, statement id, flags and iteration count.
  std::size_t execute = 1 + 4 + 1 + 4;
  if (!params.empty()) {
    // NULL bitmap, the new-types flag and two type bytes per value.
    execute += (params.size() + 7) / 8 + 1 + 2 * params.size();
    for (const Value& value : params) execute += value_bytes(value);
  }
  return std::max(execute, 1 + sql.size());
}

}  // namespace tavrin::db
