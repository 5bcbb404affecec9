// Query strings read into maps, with the router's rules for bad and repeated keys.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin::http {

using QueryMap = std::map<std::string, std::string, std::less<>>;

// What a key given twice does: refuse the query, or keep the last value.
enum class RepeatedKey { refuse, last_wins };

// "a=1&b=x+y" into {a: "1", b: "x y"}: pairs split at "&" (empty ones
// skipped), key and value at the first "=", "+" read as a blank. Yields the
// reason text instead when an escape is malformed, a result is not UTF-8 or,
// unless told otherwise, a key is given twice (never a silent pick).
std::variant<QueryMap, std::string> decode_query(std::string_view query, RepeatedKey repeated = RepeatedKey::refuse);

}  // namespace tavrin::http
