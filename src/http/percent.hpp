// Percent-encoding of paths and query strings (RFC 3986, and the form
// encoding of query strings).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin::http {

// Decodes "%XX" escapes into bytes as browsers do: a "%" that starts no valid
// escape stays as written, and the result may hold any byte.
std::string percent_decode_lenient(std::string_view encoded);

// Decodes "%XX" escapes; nothing when an escape is malformed or the result is
// not valid UTF-8. "+" stays "+" (paths); see decode_query for queries.
std::optional<std::string> percent_decode(std::string_view encoded);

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

// Encodes a name so that it stays one segment of a path: every byte outside
// the unreserved and sub-delimiter characters, ":" and "@" is escaped, "%"
// and "/" included.
std::string encode_path_segment(std::string_view decoded);

}  // namespace tavrin::http
