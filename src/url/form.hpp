// application/x-www-form-urlencoded name/value pairs, as URL queries and
// form bodies carry them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One "&"-separated piece of a form text, split at its first "=" (without
// one, the value is empty); both still encoded.
struct RawFormPair {
  std::string_view name;
  std::string_view value;
};

// The pieces of `text` in order, the empty ones between "&" skipped.
std::vector<RawFormPair> split_form(std::string_view text);

// "+" is a blank, %XX escapes are decoded (invalid UTF-8 becomes U+FFFD); a
// pair without "=" has an empty value; empty pieces between "&" are skipped.
FormPairs parse_form(std::string_view text);

// One name or value, as parse_form decodes it.
std::string decode_form_component(std::string_view text);

// One name or value: "+" a blank, %XX escapes decoded; nothing when a "%"
// starts no escape or the result is not valid UTF-8.
std::optional<std::string> decode_form_component_utf8(std::string_view text);

// Pairs joined by "&", name and value by "="; a blank is written as "+" and
// every byte other than ASCII letters, digits and *-._ as %XX.
std::string serialize_form(const FormPairs& pairs);

}  // namespace tavrin::url
