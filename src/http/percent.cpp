#include "http/percent.hpp"

#include <fmt/format.h>

#include "url/form.hpp"

namespace tavrin::http {

std::variant<DecodedQuery, std::string> decode_query(std::string_view query) {
  DecodedQuery decoded;
  for (const auto& [pair, raw_key, raw_value] : url::split_form(query)) {
    auto key = url::decode_form_component_utf8(raw_key);
    auto value = url::decode_form_component_utf8(raw_value);
    if (!key || !value) return fmt::format("invalid percent-encoding in `{}`", pair);
    if (decoded.values.contains(*key)) decoded.repeated_keys.insert(*key);
    decoded.values.insert_or_assign(std::move(*key), std::move(*value));
  }
  return decoded;
}

}  // namespace tavrin::http
