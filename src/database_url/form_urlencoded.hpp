// application/x-www-form-urlencoded name/value pairs, as URL queries carry them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::database_url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "+" is a blank, %XX escapes are decoded (invalid UTF-8 becomes U+FFFD); a
// pair without "=" has an empty value; empty pieces between "&" are skipped.
FormPairs parse_form(std::string_view text);

// Pairs joined by "&", name and value by "="; a blank is written as "+" and
// every byte other than ASCII letters, digits and *-._ as %XX.
std::string serialize_form(const FormPairs& pairs);

}  // namespace tavrin::database_url
