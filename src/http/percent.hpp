// Query strings read into maps, with the router's rules for repeated keys and
// values that are not percent-encoded UTF-8.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tavrin::http {

using QueryMap = std::map<std::string, std::string, std::less<>>;
using KeySet = std::set<std::string, std::less<>>;

struct DecodedQuery {
  QueryMap values;         // a key given twice keeps its last value
  KeySet repeated_keys;    // the keys given more than once
  KeySet unreadable_keys;  // the keys whose (last) value is not percent-encoded UTF-8
};

// "a=1&b=x+y" into {a: "1", b: "x y"}, decoded as a form is: pairs split at
// "&" (empty ones skipped), key and value at the first "=", "+" read as a
// blank, a "%" that starts no escape kept, invalid UTF-8 replaced by U+FFFD.
// Nothing is refused here: only a key's reader knows what it accepts, so it
// is told which keys repeat and which values were not cleanly encoded.
DecodedQuery decode_query(std::string_view query);

}  // namespace tavrin::http
