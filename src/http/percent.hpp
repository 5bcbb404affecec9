// Query strings read into maps, with the router's rules for bad and repeated keys.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin::http {

using QueryMap = std::map<std::string, std::string, std::less<>>;
using KeySet = std::set<std::string, std::less<>>;

struct DecodedQuery {
  QueryMap values;       // a key given twice keeps its last value
  KeySet repeated_keys;  // the keys given more than once
};

// "a=1&b=x+y" into {a: "1", b: "x y"}: pairs split at "&" (empty ones
// skipped), key and value at the first "=", "+" read as a blank. Yields the
// reason text instead when an escape is malformed or a result is not UTF-8.
// A repeated key is not refused here: only its reader knows whether it takes
// one value, so it is told which keys repeat.
std::variant<DecodedQuery, std::string> decode_query(std::string_view query);

}  // namespace tavrin::http
