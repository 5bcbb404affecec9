#include "http/percent.hpp"

#include "url/form.hpp"

namespace tavrin::http {

DecodedQuery decode_query(std::string_view query) {
  DecodedQuery decoded;
  for (const auto& [raw_key, raw_value] : url::split_form(query)) {
    std::string key = url::decode_form_component(raw_key);
    // Like its value, a repeated key's readability is that of its last one.
    auto value = url::decode_form_component_utf8(raw_value);
    if (value) {
      decoded.unreadable_keys.erase(key);
    } else {
      decoded.unreadable_keys.insert(key);
      value = url::decode_form_component(raw_value);
    }
    if (decoded.values.contains(key)) decoded.repeated_keys.insert(key);
    decoded.values.insert_or_assign(std::move(key), std::move(*value));
  }
  return decoded;
}

}  // namespace tavrin::http
